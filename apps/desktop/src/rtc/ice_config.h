// ICE configuration of a peer link: the server list the signaling server hands out, the
// relay-only switch and the loopback-only switch of test builds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/secret.h"

namespace tir {

struct IceServer {
  std::vector<std::string> urls;  // "stun:host:port", "turn:host:port?transport=tcp", "turns:..."
  std::string username;
  SecretString credential;
};

// Builds the server list from the "servers" value: a non-array means no servers; each element
// needs "urls" as an array of texts (anything else fails the whole list with the conversion
// error); "username"/"credential" are taken when they are texts, else empty.
Result<std::vector<IceServer>> parse_ice_servers(const nlohmann::json& servers);

// True exactly when the variable's value is the one character "1".
bool env_flag_is_one(const char* name);
// TIR_RELAY_ONLY, read on every call.
bool relay_only_from_env();
// TIR_ICE_LOOPBACK_ONLY in test-server builds; always false otherwise.
bool loopback_only_from_env();

// How the transport takes the list: one STUN server and any number of TURN servers, each as a
// URI with the credentials percent-encoded in the user part. These texts carry secrets: never
// log them.
struct TransportIceConfig {
  std::optional<std::string> stun;  // "stun://host:port" (the first "stun:" URL; later ones unused)
  std::vector<SecretString> turn;   // "turn://user:pass@host:port[?transport=...]" / "turns://..."
  // URLs of other schemes (among them "stuns:": the transport has no STUN over TLS, and sending
  // it as plain STUN would drop the encryption the server list asked for), or without a host.
  std::size_t ignored_urls = 0;
};
TransportIceConfig to_transport_config(const std::vector<IceServer>& servers);

}  // namespace tir
