// An in-process server on 127.0.0.1 (free port) with a manual clock and test controls, plus
// helpers to open hosts and agents.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/hex.h"
#include "server/auth.h"
#include "server/hub.h"
#include "server/server.h"
#include "test_client.h"

#include "support/temp_dir.h"

namespace tir::server::testing {

using TempDir = tir::testing::TempDir;

class ServerFixture : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::unique_ptr<Server> server;
  TempDir dir;

  // Starts the server with test controls on.
  void start(ServerConfig config = {}) {
    config.test_controls = true;
    server = std::make_unique<Server>(std::move(config), clock);
    auto st = server->start();
    ASSERT_TRUE(st) << st.error().full_text();
  }
  void TearDown() override {
    if (server) server->stop();
  }

  std::uint16_t port() const { return server->port(); }

  std::string issue_token(const std::string& name = "김상담", std::int64_t ttl_ms = 3'600'000) {
    std::string out;
    server->run_sync([&](Hub&, TokenStore& tokens) {
      auto t = tokens.issue({.email = "agent@example.com", .name = name, .expires_unix_ms = clock->unix_ms() + ttl_ms});
      out = std::string(t->view());
    });
    return out;
  }

  void advance(std::int64_t ms) {
    clock->advance_ms(ms);
    server->sweep_now();
  }

  // A credential for a host that has a PC ID, and that PC ID.
  static std::string credential(char fill = 'a') { return std::string(64, fill); }
  static std::string pc_id_of(const std::string& cred) {
    auto d = sha256(cred);
    return "D-" + to_hex(ByteView(d.data(), 12));
  }

  // Connects a host; its "joined" is read and returned through `joined`.
  std::unique_ptr<WsClient> open_host(const std::string& target, const std::string& cred, nlohmann::json* joined) {
    auto c = std::make_unique<WsClient>();
    ClientOptions o;
    if (!cred.empty()) o.authorization = "Bearer " + cred;
    EXPECT_EQ(c->connect(port(), target, o), 101) << target;
    auto m = c->recv();
    EXPECT_TRUE(m && (*m)["type"] == "joined") << (m ? m->dump() : "nothing");
    if (joined && m) *joined = *m;
    return c;
  }

  // Connects an agent with a fresh token; reads its "joined".
  std::unique_ptr<WsClient> open_agent(const std::string& target, std::string* id, const std::string& query = "",
                                       const std::string& name = "김상담") {
    auto c = std::make_unique<WsClient>();
    ClientOptions o;
    o.authorization = "Bearer " + issue_token(name);
    EXPECT_EQ(c->connect(port(), "/v1/join/" + target + query, o), 101) << target;
    auto m = c->recv();
    EXPECT_TRUE(m && (*m)["type"] == "joined") << (m ? m->dump() : "nothing");
    if (id) *id = joined_id(m);
    return c;
  }

  int join_status(const std::string& target, const std::string& authorization) {
    WsClient c;
    ClientOptions o;
    o.authorization = authorization;
    return c.connect(port(), target, o);
  }

  HttpReply control(const std::string& what, const nlohmann::json& body) {
    ClientOptions o;
    o.content_type = "application/json";
    o.source = control_source;
    return http_post(port(), "/_test/" + what, body.dump(), o);
  }

  // The server's connection counts (open TCP connections, the one asking included; bytes held
  // by requests being read; WebSocket messages begun and not yet whole).
  nlohmann::json connections() {
    ClientOptions o;
    o.source = control_source;
    return http_request(port(), http::verb::get, "/_test/state", "", o).json().value("connections", nlohmann::json());
  }
  // Asks for the counts until `ready` holds for them (or a bounded wait has passed).
  bool wait_connections(const std::function<bool(const nlohmann::json&)>& ready) {
    auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      if (ready(connections())) return true;
    }
    return false;
  }

  // The address test controls are sent from (empty: any).
  std::string control_source;
};

}  // namespace tir::server::testing
