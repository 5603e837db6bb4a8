// The sign-in origin of a request: scheme "://" host, with ":" port only when the port is not
// the scheme's default; the host in lower case. Clients compare the origin of a sign-in reply
// byte for byte with the one they derived from their server address, so it is built from what
// the client wrote (the Host header) and the scheme it used, or taken from configured public
// origins when a proxy sits in front.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tir::server {

// "host[:port]" of a Host header in lower case, the port left out when it is empty or equals
// `default_port`; nullopt for anything that is not a plain host[:port] authority.
std::optional<std::string> normalize_authority(std::string_view host_header, int default_port);

// Checks a configured origin ("http"/"https", host, optional port, nothing else) and returns
// its serialised form.
Result<std::string> normalize_origin(std::string_view origin);

// The origin for a request. `tls` tells which scheme the client used. With public origins the
// one whose host[:port] matches the Host header is returned (nullopt when none does).
std::optional<std::string> request_origin(bool tls, std::string_view host_header,
                                          const std::vector<std::string>& public_origins);

}  // namespace tir::server
