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
#include "support/join_agent.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/proof.h"

extern char** environ;

namespace tir::boot_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using json = nlohmann::json;


using tir::testing::bound_socket_io;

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

// The join side (connects to /v1/join/<target>?auth=password with the agent's token).
using TestAgent = tir::testing::JoinAgent;

}  // namespace tir::boot_test
