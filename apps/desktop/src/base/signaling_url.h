// The signaling server address: the one rule that decides which addresses are acceptable,
// and the address the program uses when nothing else is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tir {

// The three messages of an address that is refused.
inline constexpr std::string_view kUrlUnreadableText = "서버 주소를 확인해 주세요.";
inline constexpr std::string_view kUrlNeedsWssText = "외부 서버에는 wss:// 주소가 필요합니다.";
inline constexpr std::string_view kUrlExtraPartsText = "경로와 인증 정보가 없는 서버 주소를 입력하세요.";

// A signaling address that passed `validate_signaling_url`, in normalised form:
// scheme and host in lower case, IPv4 hosts in dotted decimal, IPv6 hosts in their
// compressed form inside brackets, the scheme's default port dropped.
//
// Such an address never carries a user name, password, query or fragment, and its path
// consists of slashes only ("/" when the text had none). Callers build the request path
// and query themselves.
struct SignalingUrl {
  // "wss" or "ws" (ws only with a local host).
  std::string scheme;
  // "example.com", "127.0.0.1", "[::1]": the host as it goes into a URL. For a
  // connection, strip the brackets of an IPv6 host (`connect_host`).
  std::string host;
  // The port to connect to: the explicit one, or 443 for wss and 80 for ws.
  std::uint16_t port = 0;
  // True when the address named a port other than the scheme's default; only then is
  // the port part of `origin` and `href`.
  bool explicit_port = false;
  // The path: "/" or a longer run of slashes.
  std::string path;
  // Scheme "://" host, then ":" port only for a non-default port; no trailing "/".
  // This is the form that is stored, compared byte for byte and shown.
  std::string origin;
  // The whole normalised address: `origin` followed by `path`.
  std::string href;

  bool tls() const noexcept { return scheme == "wss"; }
  // The host without IPv6 brackets, for name resolution and the TLS server name check.
  std::string connect_host() const;
  // The host as sent in an HTTP Host header: host, plus ":" port when explicit.
  std::string host_header() const;

  friend bool operator==(const SignalingUrl&, const SignalingUrl&) = default;
};

// Checks an address text and returns it normalised, or an error whose text is one of
// the three messages above (an unreadable address carries the parser's error as cause).
// Surrounding Unicode white space is ignored. Only "wss" is accepted, and "ws" for the
// local hosts "localhost", "127.0.0.1" and "[::1]"; user name, password, query,
// fragment and a path other than slashes are refused. No side effects.
Result<SignalingUrl> validate_signaling_url(std::string_view text);

// The address the console modes, the boot host and the main window use when nothing
// else is given: the origin form of the built-in address (see SignalingUrl::origin),
// e.g. "wss://signal.example.com".
//
// In a build with TIRNAVELO_TEST_SERVER, a TIR_SERVER environment variable that is
// present supplies the address instead. The value is computed once per process. An
// address that fails validation is a defect of the build (or of the test setting) and
// stops the program with "invalid built-in signaling URL".
const std::string& builtin_signaling_url();

// Whether this build lets TIR_SERVER supply the signaling address.
bool test_server_build() noexcept;

// The choice behind builtin_signaling_url(), without touching the process: the built-in
// address text, the TIR_SERVER value when present, and whether this is a test-server
// build. A TIR_SERVER value is only used by a test-server build.
Result<SignalingUrl> choose_signaling_url(std::string_view builtin_text,
                                          std::optional<std::string_view> tir_server,
                                          bool test_server_build);

}  // namespace tir
