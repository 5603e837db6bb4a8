// The STUN/TURN server list handed to peers, with time-limited TURN credentials in coturn's
// shared-secret form: user name "<expiry Unix seconds>:<peer id>", credential
// base64(HMAC-SHA1(secret, user name)).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/secret.h"

namespace tir::server {

struct IceConfig {
  std::vector<std::string> stun_urls;
  std::vector<std::string> turn_urls;
  std::int64_t turn_ttl_s = 21'600;
};

// base64 (RFC 4648, with padding) of HMAC-SHA1 keyed with `secret` over `user`.
std::string turn_credential(ByteView secret, std::string_view user);

// [{"urls":[stun…]}, {"credential","urls":[turn…],"username"}]; entries without URLs are left
// out, and the TURN entry also when the secret is empty.
nlohmann::json ice_servers(const IceConfig& config, ByteView turn_secret, std::string_view peer_id,
                           std::int64_t now_unix_ms);

// Reads a shared secret: the first line of the file, without surrounding white space.
Result<SecretString> read_secret_file(const std::string& path);

}  // namespace tir::server
