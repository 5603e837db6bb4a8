// Settings of one server run, from a JSON config file and command-line flags (flags win).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "server/auth.h"
#include "server/hub.h"

namespace tir::server {

struct ServerConfig {
  std::string listen = "127.0.0.1";
  std::uint16_t port = 0;
  std::string port_file;
  std::string tls_cert;
  std::string tls_key;
  std::vector<std::string> public_origins;  // normalised
  std::string accounts;
  std::int64_t token_ttl_s = 43'200;
  HubConfig hub;
  LoginLimits login;
  std::string turn_secret_file;
  std::size_t max_connections = 10'000;
  // Open TCP connections from one client address; further ones are closed at once.
  std::size_t max_per_address = 256;
  // Time for a whole HTTP request (and a TLS handshake before the first one) and for an idle
  // keep-alive connection, on the server's clock.
  std::int64_t request_timeout_ms = 10'000;
  // Time a WebSocket message has, from its first bytes, to arrive whole.
  std::int64_t message_timeout_ms = 30'000;
  bool test_controls = false;
  bool manual_clock = false;
};

// Parses the arguments of "serve" (without the program name and the word "serve").
// "--config FILE" is read first wherever it appears; every other flag then overrides it.
Result<ServerConfig> parse_server_args(const std::vector<std::string>& args);

// Text for --help.
std::string server_usage();

}  // namespace tir::server
