// The stand-in signaling server as a process on a free loopback port (test controls and a frozen
// server clock), an agent account signed in to it, and a test agent that speaks the join side of
// the signaling protocol over a blocking WebSocket. Every read is bounded in real time.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "async_harness.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "call/proof.h"

extern char** environ;

namespace tir::boot_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;


// Reads and writes on the socket give up after this long instead of blocking for ever.
inline void bound_socket_io(tcp::socket& sock, int seconds = 15) {
  timeval tv{seconds, 0};
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// PC ID of a host credential: "D-" and the hex of the first 12 bytes of SHA-256 over it.
inline std::string pc_id_for(std::string_view credential) {
  auto digest = sha256(ByteView(credential));
  return "D-" + to_hex(ByteView(digest.data(), 12));
}

class TestServer {
 public:
  TestServer()
      : server_(dir_.path(), {"--listen", "127.0.0.1", "--accounts", accounts().string(), "--test-controls",
                              "--manual-clock"}) {}
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return server_.port(); }
  std::string url() const { return server_.url(); }

  // One HTTP request; the status and the body.
  std::pair<unsigned, std::string> request(http::verb verb, const std::string& target, const std::string& body,
                                           const std::string& type) const {
    boost::asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port()));
    bound_socket_io(sock);
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port()));
    if (!body.empty()) {
      req.set(http::field::content_type, type);
      req.body() = body;
    }
    req.keep_alive(false);
    req.prepare_payload();
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return {res.result_int(), res.body()};
  }

  // The signed-in agent's bearer token.
  std::string token() {
    if (token_.empty()) {
      auto [status, body] = request(http::verb::post, "/v1/auth/login",
                                    "email=agent%40example.com&password=agent-password",
                                    "application/x-www-form-urlencoded");
      if (status != 200) throw std::runtime_error("sign-in failed: " + std::to_string(status));
      token_ = json::parse(body).at("token").get<std::string>();
    }
    return token_;
  }

  json state() const {
    auto [status, body] = request(http::verb::get, "/_test/state", "", "");
    if (status != 200) throw std::runtime_error("state failed");
    return json::parse(body);
  }
  int act(const json& action) const {
    auto [status, body] = request(http::verb::post, "/_test/act", action.dump(), "application/json");
    if (status != 200) throw std::runtime_error("act failed: " + body);
    return json::parse(body).at("count").get<int>();
  }

  // Ids of the live standby connections.
  std::vector<std::string> standby_ids() const {
    std::vector<std::string> out;
    const json st = state();
    for (const auto& p : st.at("peers")) {
      if (p.value("kind", "") == "standby" && p.value("live", false)) out.push_back(p.at("id").get<std::string>());
    }
    return out;
  }
  // A live host connection of this kind ("standby", "console") other than `not_this`, once there is one.
  std::optional<json> wait_standby(const std::string& not_this = "", const std::string& kind = "standby") const {
    std::optional<json> found;
    eventually([&] {
      const json st = state();
      for (const auto& p : st.at("peers")) {
        if (p.value("kind", "") == kind && p.value("live", false) && p.at("id") != not_this) {
          found = p;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  // The account file, made before the server starts.
  const std::filesystem::path& accounts() {
    accounts_ = dir_ / "agents.json";
    tir::testing::add_agent_account(accounts_, "agent@example.com", "상담원", "agent-password");
    return accounts_;
  }

  tir::testing::TempDir dir_;
  std::filesystem::path accounts_;
  tir::testing::ServerProcess server_;
  std::string token_;
};

// The join side: connects to /v1/join/<target>?auth=password with the agent's token.
class TestAgent {
 public:
  TestAgent(const TestServer& server, const std::string& target, const std::string& token) : ws_(ioc_) {
    auto& sock = ws_.next_layer();
    sock.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), server.port()));
    bound_socket_io(sock);
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set(http::field::authorization, "Bearer " + token); }));
    ws_.handshake("127.0.0.1:" + std::to_string(server.port()), "/v1/join/" + target + "?auth=password");
    joined_ = read();
    id_ = joined_.at("id").get<std::string>();
  }

  // The next text message; "closed" when the server closed the connection.
  json read() {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws_.read(buf, ec);
    if (ec == websocket::error::closed) return json{{"type", "closed"}};
    if (ec) throw std::runtime_error("agent read: " + ec.message());
    return json::parse(beast::buffers_to_string(buf.data()));
  }
  // The next message that is not a heartbeat echo.
  json read_skipping_heartbeats() {
    for (;;) {
      json m = read();
      if (m.value("type", "") != "heartbeat") return m;
    }
  }
  void send(const json& message) { ws_.write(boost::asio::buffer(message.dump())); }

  const std::string& id() const { return id_; }
  const json& joined() const { return joined_; }

  // The proof for a challenge with the verifier key, as an agent that knows the password makes it.
  std::string proof_for(const json& challenge, const Password& verifier) const {
    std::string message = std::string(kProofLabel) + challenge.at("id").get<std::string>() + "|" + id_ + "|" +
                          challenge.at("nonce").get<std::string>();
    return to_hex(hmac_sha256(ByteView(verifier.key), ByteView(message)));
  }

 private:
  boost::asio::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  json joined_;
  std::string id_;
};

}  // namespace tir::boot_test
