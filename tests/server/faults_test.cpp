// Bad input from clients, slow readers, and every fault the test controls can inject.
#include <random>

#include <gtest/gtest.h>

#include "fixture.h"

namespace tir::server::testing {
namespace {

using nlohmann::json;

class FaultsTest : public ServerFixture {
 protected:
  void SetUp() override { start(); }

  void arm(const json& fault) {
    auto reply = control("fault", fault);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
  // A pending agent of a fresh host (host, agent, agent id).
  std::tuple<std::unique_ptr<WsClient>, std::unique_ptr<WsClient>, std::string> pending_pair() {
    json joined;
    auto host = open_host("/v1/host", "", &joined);
    std::string id;
    auto agent = open_agent(joined["code"], &id);
    EXPECT_TRUE(host->recv_type("request"));
    return {std::move(host), std::move(agent), id};
  }
};

TEST_F(FaultsTest, BadFramesCloseTheSenderWithACodeAndReachNobody) {
  struct Case {
    std::string name;
    std::function<void(WsClient&)> send;
    int code;
  } cases[] = {
      {"not JSON", [](WsClient& c) { c.send_text("{\"type\":"); }, 1007},
      {"duplicate key", [](WsClient& c) { c.send_text(R"({"type":"end","type":"end"})"); }, 1007},
      {"invalid UTF-8", [](WsClient& c) { c.send_text(std::string("{\"type\":\"\xff\"}")); }, 1007},
      {"binary", [](WsClient& c) { c.send_binary("{}"); }, 1003},
      {"too big", [](WsClient& c) { c.send_text(std::string(131'073, ' ')); }, 1009},
  };
  for (const auto& c : cases) {
    auto [host, agent, agent_id] = pending_pair();
    c.send(*host);
    EXPECT_TRUE(host->wait_closed()) << c.name;
    EXPECT_EQ(host->close_code(), c.code) << c.name;
    // The agent only learns that its host has gone.
    auto left = agent->recv();
    ASSERT_TRUE(left) << c.name;
    EXPECT_EQ((*left)["type"], "left") << c.name;
  }
  // The server is still serving.
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  EXPECT_TRUE(host->drain_until_echo());
}

// Every message type with values of every JSON kind in every key, addressed inside and outside
// the session: the server keeps serving and nothing reaches the other session.
TEST_F(FaultsTest, MessagesWithWrongKeyTypesNeverCrashOrLeak) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string agent_id;
  auto agent = open_agent(joined["code"], &agent_id);
  ASSERT_TRUE(host->recv_type("request"));
  json other_joined;
  auto other_host = open_host("/v1/host", "", &other_joined);
  std::string other_agent_id;
  auto other_agent = open_agent(other_joined["code"], &other_agent_id);
  ASSERT_TRUE(other_host->recv_type("request"));

  const std::vector<std::string> types{"heartbeat", "recovery-enabled", "session-check", "ice", "challenge",
                                       "auth-failed", "boot-authenticated", "approve", "reject", "signal",
                                       "grant", "proof", "renew-invite", "request", "joined", "ready", "left"};
  const std::vector<std::string> keys{"to", "n", "nonce", "salt", "proof", "description", "reason",
                                      "relayRetry", "providerUnavailable", "id", "from"};
  const std::vector<json> values{nullptr, true, -1, 1.5, 18446744073709551615ull, "x", json::array({1, "a"}),
                                 json::object({{"type", 7}}), other_agent_id, other_joined["id"],
                                 std::string(300, 'z')};
  std::mt19937 rng(12345);
  for (int i = 0; i < 600; ++i) {
    json m{{"type", types[rng() % types.size()]}};
    for (int k = 0; k < 3; ++k) m[keys[rng() % keys.size()]] = values[rng() % values.size()];
    // Never the one message that legitimately ends a session of this test.
    if (m["type"] == "reject" || m["type"] == "auth-failed" || m["type"] == "boot-authenticated") {
      m["to"] = other_agent_id;
    }
    (i % 2 ? host : agent)->send(m);
  }
  ASSERT_TRUE(host->drain_until_echo(1));
  ASSERT_TRUE(agent->drain_until_echo(2));
  auto seen = other_agent->drain_until_echo(3);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty()) << seen->front().dump();
  seen = other_host->drain_until_echo(4);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty()) << seen->front().dump();
}

TEST_F(FaultsTest, LargestMessageIsStillAccepted) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string text = R"({"type":"no-such","pad":")";
  text += std::string(131'072 - text.size() - 2, 'x') + "\"}";
  ASSERT_EQ(text.size(), 131'072u);
  host->send_text(text);
  EXPECT_TRUE(host->drain_until_echo());
}

TEST_F(FaultsTest, SlowReaderIsDisconnectedWhenItsQueueOverflows) {
  server->stop();
  ServerConfig config;
  config.hub.send_queue = 8;
  start(config);
  auto [host, agent, agent_id] = pending_pair();
  // The agent keeps asking and never gets its answers written (its connection is held): once the
  // queue is past what relays may fill plus the room kept for notices, the agent is dropped
  // without a close frame.
  ASSERT_EQ(control("act", {{"action", "stop-writing"}, {"id", agent_id}}).json()["count"], 1);
  for (std::size_t i = 0; i <= 8 + kNoticeReserve; ++i) agent->send({{"type", "heartbeat"}, {"n", i}});
  EXPECT_EQ(host->recv_type("left"), (json{{"type", "left"}, {"id", agent_id}}));
  EXPECT_TRUE(agent->wait_closed());
  EXPECT_EQ(agent->close_code(), 0);
}

TEST_F(FaultsTest, UpgradeAnsweredWithAChosenStatus) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string target = "/v1/join/" + joined["code"].get<std::string>();
  std::string token = "Bearer " + issue_token();
  for (int status : {401, 403, 500}) {
    arm({{"kind", "upgrade-status"}, {"path", "/v1/join/"}, {"status", status}});
    EXPECT_EQ(join_status(target, token), status);
  }
  EXPECT_EQ(join_status(target, token), 101) << "used up";
  arm({{"kind", "upgrade-status"}, {"path", "/v1/host"}, {"status", 500}, {"count", 2}});
  EXPECT_EQ(join_status("/v1/host", ""), 500);
  EXPECT_EQ(join_status("/v1/host", ""), 500);
  EXPECT_EQ(join_status("/v1/host", ""), 101);
}

TEST_F(FaultsTest, StalledUpgradeAndStalledReply) {
  arm({{"kind", "upgrade-stall"}, {"path", "/v1/host"}});
  WsClient stalled;
  ClientOptions quick;
  quick.timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(stalled.connect(port(), "/v1/host", quick), 0);
  EXPECT_EQ(join_status("/v1/host", ""), 101);

  arm({{"kind", "reply-stall"}, {"path", "/v1/auth/login"}});
  EXPECT_EQ(http_post(port(), "/v1/auth/login", "email=a&password=b", quick).status, 0);
}

TEST_F(FaultsTest, SignInReplyWithChosenStatusAndBody) {
  arm({{"kind", "reply-status"}, {"path", "/v1/auth/login"}, {"status", 302}});
  EXPECT_EQ(http_post(port(), "/v1/auth/login", "email=a&password=b").status, 302);
  std::string big(4097, 'x');
  arm({{"kind", "reply-status"}, {"path", "/v1/auth/"}, {"status", 200}, {"body", big}});
  auto reply = http_post(port(), "/v1/auth/logout", "token=00");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, big);
}

TEST_F(FaultsTest, WithheldJoined) {
  arm({{"kind", "withhold-joined"}, {"path", "/v1/host"}});
  WsClient host;
  ASSERT_EQ(host.connect(port(), "/v1/host"), 101);
  auto first = host.drain_until_echo();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty()) << "no joined before the echo";
}

TEST_F(FaultsTest, HeartbeatsNotEchoed) {
  arm({{"kind", "no-heartbeat-echo"}, {"path", "/v1/host"}});
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  host->send({{"type", "heartbeat"}, {"n", 1}});
  host->send({{"type", "session-check"}});
  EXPECT_EQ(host->recv(), (json{{"type", "console-alive"}}));
  // Muting and unmuting a live connection.
  auto reply = control("act", {{"action", "unmute-heartbeat"}, {"id", joined["id"]}});
  EXPECT_EQ(reply.json()["count"], 1);
  host->send({{"type", "heartbeat"}, {"n", 2}});
  EXPECT_EQ(host->recv(), (json{{"type", "heartbeat"}, {"n", 2}}));
  control("act", {{"action", "mute-heartbeat"}, {"id", joined["id"]}});
  host->send({{"type", "heartbeat"}, {"n", 3}});
  host->send({{"type", "session-check"}});
  EXPECT_EQ(host->recv(), (json{{"type", "console-alive"}}));
}

TEST_F(FaultsTest, ServerStopsReadingAConnection) {
  arm({{"kind", "stop-reading"}, {"path", "/v1/host"}});
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string agent_id;
  auto agent = open_agent(joined["code"], &agent_id);
  // Writing to the host still works.
  ASSERT_TRUE(host->recv_type("request"));
  host->send({{"type", "approve"}, {"to", agent_id}});
  host->send({{"type", "heartbeat"}, {"n", 1}});
  EXPECT_FALSE(host->recv(std::chrono::milliseconds(300))) << "nothing was read";
  auto reply = control("act", {{"action", "resume-reading"}, {"id", joined["id"]}});
  EXPECT_EQ(reply.json()["count"], 1);
  EXPECT_TRUE(agent->recv_type("ready")) << "the held approve is read after resuming";
}

TEST_F(FaultsTest, OversizedMessageFromTheServer) {
  arm({{"kind", "oversized"}, {"path", "/v1/host"}});
  WsClient host;
  ASSERT_EQ(host.connect(port(), "/v1/host"), 101);
  EXPECT_TRUE(host.recv_type("joined"));
  EXPECT_FALSE(host.recv()) << "a message over 131,072 bytes breaks the connection";
  EXPECT_TRUE(host.closed());

  json joined;
  auto other = open_host("/v1/host", "", &joined);
  control("act", {{"action", "oversized"}, {"id", joined["id"]}});
  EXPECT_FALSE(other->recv());
}

TEST_F(FaultsTest, CloseWithAChosenCode) {
  arm({{"kind", "close-after-joined"}, {"path", "/v1/host"}, {"code", 4321}});
  WsClient host;
  ASSERT_EQ(host.connect(port(), "/v1/host"), 101);
  EXPECT_TRUE(host.recv_type("joined"));
  EXPECT_TRUE(host.wait_closed());
  EXPECT_EQ(host.close_code(), 4321);

  for (int code : {1000, 1001, 1011, 1012, 1013}) {
    json joined;
    auto h = open_host("/v1/host", "", &joined);
    auto reply = control("act", {{"action", "close"}, {"id", joined["id"]}, {"code", code}});
    EXPECT_EQ(reply.json()["count"], 1);
    EXPECT_TRUE(h->wait_closed());
    EXPECT_EQ(h->close_code(), code);
  }
}

TEST_F(FaultsTest, RawMessageInjection) {
  auto [host, agent, agent_id] = pending_pair();
  control("act", {{"action", "send"}, {"id", agent_id}, {"text", R"({"type":"interrupted"})"}});
  EXPECT_EQ(agent->recv(), (json{{"type", "interrupted"}}));
  control("act", {{"action", "send"}, {"path", "/v1/join/"}, {"text", "not json"}});
  EXPECT_EQ(agent->recv_text(), "not json");
}

TEST_F(FaultsTest, IceAndRenewUnavailable) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  arm({{"kind", "ice-unavailable"}, {"path", "/v1/host"}});
  host->send({{"type", "ice"}});
  EXPECT_EQ(host->recv(),
            (json{{"type", "error"}, {"code", "ice-unavailable"}, {"message", "TURN credentials unavailable"}}));
  host->send({{"type", "ice"}});
  EXPECT_EQ((*host->recv())["type"], "ice");
  arm({{"kind", "renew-unavailable"}});
  host->send({{"type", "renew-invite"}});
  EXPECT_EQ(host->recv(), (json{{"type", "renew-unavailable"}}));
}

TEST_F(FaultsTest, ClockControlDrivesExpiries) {
  auto [host, agent, agent_id] = pending_pair();
  auto reply = control("clock", {{"advanceMs", 90'000}});
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(host->recv(), (json{{"type", "approval-expired"}, {"id", agent_id}}));
}

TEST_F(FaultsTest, ClearAndMalformedControls) {
  arm({{"kind", "upgrade-status"}, {"count", -1}, {"status", 500}});
  EXPECT_EQ(join_status("/v1/host", ""), 500);
  EXPECT_EQ(join_status("/v1/host", ""), 500);
  EXPECT_EQ(control("clear", json::object()).status, 200);
  EXPECT_EQ(join_status("/v1/host", ""), 101);
  EXPECT_EQ(control("fault", {{"kind", "nonsense"}}).status, 400);
  EXPECT_EQ(control("fault", {{"kind", "upgrade-status"}, {"status", 42}}).status, 400);
  EXPECT_EQ(control("act", {{"action", "explode"}}).status, 400);
}

TEST_F(FaultsTest, StateListsPeersWithoutSecrets) {
  json joined;
  auto host = open_host("/v1/host?stable=1&name=PC", credential(), &joined);
  std::string token = issue_token();
  WsClient agent;
  ClientOptions o;
  o.authorization = "Bearer " + token;
  ASSERT_EQ(agent.connect(port(), "/v1/join/" + joined["code"].get<std::string>(), o), 101);
  ASSERT_TRUE(host->recv_type("request"));
  auto reply = http_request(port(), http::verb::get, "/_test/state", "");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json()["peers"].size(), 2u);
  EXPECT_NE(reply.body.find(pc_id_of(credential())), std::string::npos);
  EXPECT_EQ(reply.body.find(credential()), std::string::npos);
  EXPECT_EQ(reply.body.find(token), std::string::npos);
}

}  // namespace
}  // namespace tir::server::testing
