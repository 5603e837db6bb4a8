// Host registration, joins, routing with sender stamping, session boundaries, the agent limit,
// heartbeats and the server's own notices, over loopback WebSocket connections.
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "fixture.h"
#include "server/ice.h"

namespace tir::server::testing {
namespace {

using nlohmann::json;

class RoutingTest : public ServerFixture {
 protected:
  void SetUp() override { start(); }

  // A host with a code and one admitted agent.
  struct Session {
    std::unique_ptr<WsClient> host, agent;
    std::string host_id, agent_id, code;
  };
  Session admitted_session(const std::string& agent_name = "김상담") {
    Session s;
    json joined;
    s.host = open_host("/v1/host?name=DESKTOP-1", "", &joined);
    s.host_id = joined["id"];
    s.code = joined["code"];
    s.agent = open_agent(s.code, &s.agent_id, "", agent_name);
    auto request = s.host->recv_type("request");
    EXPECT_TRUE(request && (*request)["id"] == s.agent_id);
    s.host->send({{"type", "approve"}, {"to", s.agent_id}});
    EXPECT_TRUE(s.host->recv_type("ready"));
    EXPECT_TRUE(s.agent->recv_type("ready"));
    return s;
  }
};

TEST_F(RoutingTest, AnonymousHostGetsAnExpiringEightDigitCode) {
  json joined;
  auto host = open_host("/v1/host?name=DESKTOP-1", "", &joined);
  EXPECT_EQ(joined["role"], "host");
  EXPECT_EQ(joined["heartbeat"], true);
  EXPECT_EQ(joined["stable"], false);
  EXPECT_EQ(joined["inviteMs"], 600'000);
  std::string code = joined["code"];
  ASSERT_EQ(code.size(), 8u);
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), ::isdigit));
  EXPECT_FALSE(joined["id"].get<std::string>().empty());

  std::string token = "Bearer " + issue_token();
  EXPECT_EQ(join_status("/v1/join/" + code, token), 101);
  advance(600'000);
  EXPECT_EQ(join_status("/v1/join/" + code, token), 403) << "expired code";
}

TEST_F(RoutingTest, CodesAreUniqueAmongLiveHosts) {
  std::set<std::string> codes;
  std::vector<std::unique_ptr<WsClient>> hosts;
  for (int i = 0; i < 20; ++i) {
    json joined;
    hosts.push_back(open_host("/v1/host", "", &joined));
    codes.insert(joined["code"].get<std::string>());
  }
  EXPECT_EQ(codes.size(), 20u);
}

TEST_F(RoutingTest, StableHostWithCredentialIsReachableByItsPcId) {
  json joined;
  auto host = open_host("/v1/host?stable=1&name=%EA%B3%A0%EA%B0%9D+PC&auth=password", credential(), &joined);
  EXPECT_EQ(joined["stable"], true);
  std::string agent_id;
  auto agent = open_agent(pc_id_of(credential()), &agent_id, "?auth=password");
  auto request = host->recv_type("request");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["id"], agent_id);
  EXPECT_EQ((*request)["password"], true);
  EXPECT_EQ((*request)["name"], "김상담");
  EXPECT_EQ((*request)["approvalMs"], 90'000);
  host->send({{"type", "approve"}, {"to", agent_id}});
  auto ready = agent->recv_type("ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["device"], pc_id_of(credential()));
  EXPECT_EQ((*ready)["name"], "고객 PC");
  EXPECT_EQ((*ready)["console"], false);
  EXPECT_EQ((*ready)["id"], joined["id"]);
  // A stable host's code does not expire either.
  advance(700'000);
  EXPECT_EQ(join_status("/v1/join/" + joined["code"].get<std::string>(), "Bearer " + issue_token()), 101);
}

TEST_F(RoutingTest, StableNeedsACredential) {
  json joined;
  auto host = open_host("/v1/host?stable=1", "", &joined);
  EXPECT_EQ(joined["stable"], false);
}

TEST_F(RoutingTest, UpgradeRefusals) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  auto standby = open_host("/v1/boot-host?auth=password", credential('b'), nullptr);
  std::string code = joined["code"];
  std::string ok = "Bearer " + issue_token();
  std::string other_code = code == "00000000" ? "00000001" : "00000000";
  struct Case {
    std::string target, auth;
    int status;
  } cases[] = {
      {"/v1/join/" + code, "", 401},
      {"/v1/join/" + code, "Bearer " + std::string(64, 'f'), 401},
      {"/v1/join/" + code, "Basic abc", 401},
      {"/v1/join/" + other_code, ok, 403},
      {"/v1/join/" + pc_id_of(credential('c')), ok, 403},
      {"/v1/join/1234567", ok, 400},
      {"/v1/join/D-ABCDEF", ok, 400},
      {"/v1/join/" + pc_id_of(credential('b')), ok, 403},  // standby: password joins only
      {"/v1/boot-host", "", 401},
      {"/v1/boot-host?console=1", "", 401},
      {"/v1/host", "Bearer " + std::string(64, 'A'), 401},
      {"/v1/host", "Bearer short", 401},
      {"/v1/host?name=a&name=b", "", 400},
      {"/v1/host?name=%FF", "", 400},
      {"/v1/elsewhere", "", 404},
  };
  for (const auto& c : cases) EXPECT_EQ(join_status(c.target, c.auth), c.status) << c.target << " " << c.auth;
  EXPECT_EQ(join_status("/v1/join/" + pc_id_of(credential('b')) + "?auth=password", ok), 101);
}

TEST_F(RoutingTest, AtMostThreeAgentsPerHost) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string code = joined["code"];
  std::vector<std::unique_ptr<WsClient>> agents;
  std::vector<std::string> ids(3);
  for (int i = 0; i < 3; ++i) agents.push_back(open_agent(code, &ids[i]));
  EXPECT_EQ(join_status("/v1/join/" + code, "Bearer " + issue_token()), 403);
  agents[1]->close_now();
  auto left = host->recv_type("left");
  ASSERT_TRUE(left);
  EXPECT_EQ((*left)["id"], ids[1]);
  EXPECT_EQ(join_status("/v1/join/" + code, "Bearer " + issue_token()), 101);
}

TEST_F(RoutingTest, RelayedMessagesCarryTheServerStampedSender) {
  json joined;
  auto host = open_host("/v1/host?auth=password", credential(), &joined);
  std::string host_id = joined["id"];
  std::string agent_id;
  auto agent = open_agent(joined["code"], &agent_id, "?auth=password");
  ASSERT_TRUE(host->recv_type("request"));

  host->send({{"type", "challenge"}, {"to", agent_id}, {"id", "forged"}, {"nonce", std::string(64, 'a')},
              {"salt", std::string(32, 'b')}});
  auto challenge = agent->recv();
  ASSERT_TRUE(challenge);
  EXPECT_EQ(*challenge, (json{{"type", "challenge"}, {"id", host_id}, {"nonce", std::string(64, 'a')},
                              {"salt", std::string(32, 'b')}}));

  agent->send({{"type", "proof"}, {"proof", std::string(64, 'c')}, {"id", "forged"}, {"to", "someone"}});
  auto proof = host->recv();
  ASSERT_TRUE(proof);
  EXPECT_EQ(*proof, (json{{"type", "proof"}, {"id", agent_id}, {"proof", std::string(64, 'c')}}));

  host->send({{"type", "approve"}, {"to", agent_id}});
  ASSERT_TRUE(host->recv_type("ready"));
  ASSERT_TRUE(agent->recv_type("ready"));

  json offer{{"type", "offer"}, {"sdp", "v=0\r\n"}};
  host->send({{"type", "signal"}, {"to", agent_id}, {"from", "forged"}, {"id", "forged"}, {"description", offer},
              {"relayRetry", true}});
  auto signal = agent->recv();
  ASSERT_TRUE(signal);
  EXPECT_EQ(*signal, (json{{"type", "signal"}, {"from", host_id}, {"description", offer}, {"relayRetry", true}}));

  json answer{{"type", "answer"}, {"sdp", "v=0\r\n"}};
  agent->send({{"type", "signal"}, {"to", host_id}, {"from", "forged"}, {"description", answer}, {"relayRetry", true}});
  signal = host->recv();
  ASSERT_TRUE(signal);
  EXPECT_EQ(*signal, (json{{"type", "signal"}, {"from", agent_id}, {"description", answer}}));
}

TEST_F(RoutingTest, ToOutsideTheSessionIsNeverDelivered) {
  auto a = admitted_session();
  auto b = admitted_session();
  json offer{{"type", "offer"}, {"sdp", "x"}};
  // Host A addresses B's agent, and A's agent addresses host B: both dropped.
  a.host->send({{"type", "signal"}, {"to", b.agent_id}, {"description", offer}});
  a.host->send({{"type", "grant"}, {"to", b.agent_id}});
  a.host->send({{"type", "approve"}, {"to", b.agent_id}});
  a.host->send({{"type", "reject"}, {"to", b.agent_id}});
  a.agent->send({{"type", "signal"}, {"to", b.host_id}, {"description", offer}});
  a.agent->send({{"type", "signal"}, {"to", a.agent_id}, {"description", offer}});
  // The senders are still served (their next request is answered) ...
  auto before = a.host->drain_until_echo(1);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty());
  before = a.agent->drain_until_echo(2);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty());
  // ... and nothing reached the other session.
  before = b.agent->drain_until_echo(3);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty()) << before->front().dump();
  before = b.host->drain_until_echo(4);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->empty()) << before->front().dump();
}

TEST_F(RoutingTest, MessagesNotAllowedInTheSendersStateAreDropped) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string agent_id;
  auto agent = open_agent(joined["code"], &agent_id);
  ASSERT_TRUE(host->recv_type("request"));
  json offer{{"type", "offer"}, {"sdp", "x"}};
  // Before approval no description flows either way.
  host->send({{"type", "signal"}, {"to", agent_id}, {"description", offer}});
  agent->send({{"type", "signal"}, {"to", joined["id"]}, {"description", offer}});
  // Types that are not the sender's: dropped.
  agent->send({{"type", "approve"}, {"to", agent_id}});
  agent->send({{"type", "grant"}, {"to", agent_id}});
  agent->send({{"type", "request"}, {"id", agent_id}});
  host->send({{"type", "proof"}, {"proof", "00"}});
  host->send({{"type", "no-such-type"}});
  host->send_text("[1,2,3]");
  host->send_text(R"({"type":42})");
  auto seen = agent->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
  seen = host->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty()) << seen->front().dump();
}

TEST_F(RoutingTest, HeartbeatsAreEchoedAtOnce) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  for (std::uint64_t n : {1ull, 2ull, 18446744073709551615ull}) {
    host->send({{"type", "heartbeat"}, {"n", n}});
    auto echo = host->recv();
    ASSERT_TRUE(echo);
    EXPECT_EQ(*echo, (json{{"type", "heartbeat"}, {"n", n}}));
  }
  // Only unsigned integers are echoed.
  host->send_text(R"({"type":"heartbeat","n":-1})");
  host->send_text(R"({"type":"heartbeat","n":1.5})");
  host->send_text(R"({"type":"heartbeat","n":"3"})");
  host->send_text(R"({"type":"heartbeat"})");
  auto seen = host->drain_until_echo(7);
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
  std::string agent_id;
  auto agent = open_agent(joined["code"], &agent_id);
  agent->send({{"type", "heartbeat"}, {"n", 5}});
  EXPECT_EQ(agent->recv(), (json{{"type", "heartbeat"}, {"n", 5}}));
}

TEST_F(RoutingTest, AgentJoinedNoticeAndApprovalExpiry) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string code = joined["code"];
  auto agent = std::make_unique<WsClient>();
  ClientOptions o;
  o.authorization = "Bearer " + issue_token();
  ASSERT_EQ(agent->connect(port(), "/v1/join/" + code, o), 101);
  auto aj = agent->recv();
  ASSERT_TRUE(aj);
  EXPECT_EQ((*aj)["role"], "agent");
  EXPECT_EQ((*aj)["heartbeat"], true);
  EXPECT_EQ((*aj)["approvalMs"], 90'000);
  EXPECT_EQ((*aj)["code"], code);
  std::string agent_id = (*aj)["id"];
  ASSERT_TRUE(host->recv_type("request"));

  advance(89'999);
  auto seen = host->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
  advance(1);
  auto expired = host->recv();
  ASSERT_TRUE(expired);
  EXPECT_EQ(*expired, (json{{"type", "approval-expired"}, {"id", agent_id}}));
  auto error = agent->recv_type("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["code"], "approval-expired");
  EXPECT_TRUE(agent->wait_closed());
  EXPECT_EQ(agent->close_code(), 1000);
  // The host is not told "left" for an agent the server already dropped.
  seen = host->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty()) << seen->front().dump();
}

TEST_F(RoutingTest, ApprovedAgentsDoNotExpire) {
  auto s = admitted_session();
  advance(200'000);
  auto seen = s.agent->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
}

TEST_F(RoutingTest, RejectEndsTheJoinWithAReason) {
  struct Case {
    json reason;
    std::string text;
  } cases[] = {{"declined", "고객이 연결 요청을 거절했습니다."}, {nullptr, "고객 PC가 연결 요청을 받지 않았습니다."}};
  for (const auto& c : cases) {
    json joined;
    auto host = open_host("/v1/host", "", &joined);
    std::string agent_id;
    auto agent = open_agent(joined["code"], &agent_id);
    ASSERT_TRUE(host->recv_type("request"));
    json reject{{"type", "reject"}, {"to", agent_id}};
    if (!c.reason.is_null()) reject["reason"] = c.reason;
    host->send(reject);
    auto error = agent->recv();
    ASSERT_TRUE(error);
    EXPECT_EQ((*error)["type"], "error");
    EXPECT_EQ((*error)["code"], "rejected");
    EXPECT_EQ((*error)["message"], c.text);
    EXPECT_TRUE(agent->wait_closed());
    EXPECT_EQ(agent->close_code(), 1000);
  }
}

TEST_F(RoutingTest, MediaTimeoutRejectOfAnAdmittedAgent) {
  auto s = admitted_session();
  s.host->send({{"reason", "media-timeout"}, {"to", s.agent_id}, {"type", "reject"}});
  auto error = s.agent->recv_type("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["message"], "60초 안에 화면이 연결되지 않아 연결을 종료했습니다.");
}

TEST_F(RoutingTest, AuthFailedEndsTheAgentsJoin) {
  json joined;
  auto host = open_host("/v1/host?auth=password", credential(), &joined);
  std::string agent_id;
  auto agent = open_agent(pc_id_of(credential()), &agent_id, "?auth=password");
  ASSERT_TRUE(host->recv_type("request"));
  host->send({{"type", "auth-failed"}, {"to", agent_id}});
  auto error = agent->recv();
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["type"], "error");
  EXPECT_EQ((*error)["code"], "auth-failed");
  EXPECT_TRUE(agent->wait_closed());
}

TEST_F(RoutingTest, GrantBecomesAControlNoticeForEveryAdmittedAgent) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string a1, a2, a3;
  auto agent1 = open_agent(joined["code"], &a1);
  auto agent2 = open_agent(joined["code"], &a2);
  auto agent3 = open_agent(joined["code"], &a3);  // stays pending
  for (auto* id : {&a1, &a2}) host->send({{"type", "approve"}, {"to", *id}});
  ASSERT_TRUE(agent1->recv_type("ready"));
  ASSERT_TRUE(agent2->recv_type("ready"));
  host->send({{"type", "grant"}, {"to", a1}});
  EXPECT_EQ(agent1->recv(), (json{{"type", "control"}, {"id", a1}}));
  EXPECT_EQ(agent2->recv(), (json{{"type", "control"}, {"id", a1}}));
  host->send({{"type", "grant"}, {"to", nullptr}});
  EXPECT_EQ(agent1->recv(), (json{{"type", "control"}}));
  EXPECT_EQ(agent2->recv(), (json{{"type", "control"}}));
  // Control cannot go to a pending agent.
  host->send({{"type", "grant"}, {"to", a3}});
  auto seen = agent1->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
  seen = agent3->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
}

TEST_F(RoutingTest, HostThatGoesAwayWithoutEndInterruptsItsAgents) {
  auto s = admitted_session();
  s.host->send({{"type", "recovery-enabled"}});
  ASSERT_TRUE(s.host->drain_until_echo());
  s.host->close_now();
  EXPECT_EQ(s.agent->recv(), (json{{"type", "interrupted"}}));
  EXPECT_TRUE(s.agent->wait_closed());
  EXPECT_EQ(s.agent->close_code(), 1012);
}

TEST_F(RoutingTest, HostThatEndsLeavesItsAgents) {
  auto s = admitted_session();
  s.host->send({{"type", "recovery-enabled"}});
  s.host->send({{"type", "end"}});
  ASSERT_TRUE(s.host->drain_until_echo());
  s.host->close_now();
  EXPECT_EQ(s.agent->recv(), (json{{"type", "left"}, {"id", s.host_id}}));
  EXPECT_TRUE(s.agent->wait_closed());
  EXPECT_EQ(s.agent->close_code(), 1000);
}

TEST_F(RoutingTest, AgentThatLeavesIsReportedToItsHost) {
  auto s = admitted_session();
  s.agent->close_now();
  EXPECT_EQ(s.host->recv_type("left"), (json{{"type", "left"}, {"id", s.agent_id}}));
}

TEST_F(RoutingTest, SessionCheckIsAnsweredAtOnce) {
  json joined;
  auto host = open_host("/v1/boot-host?console=1&name=PC", credential(), &joined);
  EXPECT_FALSE(joined.contains("code"));
  host->send({{"type", "session-check"}});
  EXPECT_EQ(host->recv(), (json{{"type", "console-alive"}}));
}

TEST_F(RoutingTest, RenewInviteIssuesANewCodeAtMostEveryTenSeconds) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string old_code = joined["code"];
  host->send({{"type", "renew-invite"}});
  auto invite = host->recv();
  ASSERT_TRUE(invite);
  EXPECT_EQ((*invite)["type"], "invite");
  EXPECT_EQ((*invite)["inviteMs"], 600'000);
  std::string code = (*invite)["code"];
  EXPECT_NE(code, old_code);
  std::string token = "Bearer " + issue_token();
  EXPECT_EQ(join_status("/v1/join/" + old_code, token), 403);
  EXPECT_EQ(join_status("/v1/join/" + code, token), 101);
  host->send({{"type", "renew-invite"}});
  EXPECT_EQ(host->recv_type("renew-unavailable"), (json{{"type", "renew-unavailable"}}));
  advance(10'000);
  host->send({{"type", "renew-invite"}});
  EXPECT_TRUE(host->recv_type("invite"));
}

TEST_F(RoutingTest, IceListWithTimeLimitedTurnCredentials) {
  TempDir tmp;
  std::string secret_file = tmp / "secret";
  std::ofstream(secret_file) << "s3cret-value\n";
  server->stop();
  ServerConfig config;
  config.hub.ice.stun_urls = {"stun:127.0.0.1:3478"};
  config.hub.ice.turn_urls = {"turn:127.0.0.1:3478?transport=udp"};
  config.hub.ice.turn_ttl_s = 3600;
  config.turn_secret_file = secret_file;
  start(config);
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  host->send({{"type", "ice"}});
  auto ice = host->recv();
  ASSERT_TRUE(ice);
  ASSERT_EQ((*ice)["type"], "ice");
  const json& servers = (*ice)["servers"];
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], (json{{"urls", {"stun:127.0.0.1:3478"}}}));
  std::string user = servers[1]["username"];
  std::string expected_user = std::to_string(clock->unix_ms() / 1000 + 3600) + ":" + joined["id"].get<std::string>();
  EXPECT_EQ(user, expected_user);
  EXPECT_EQ(servers[1]["credential"], turn_credential(ByteView("s3cret-value"), user));
  EXPECT_EQ(servers[1]["urls"], (json{"turn:127.0.0.1:3478?transport=udp"}));
}

TEST_F(RoutingTest, IceListIsEmptyWithoutServers) {
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  host->send({{"type", "ice"}});
  EXPECT_EQ(host->recv(), (json{{"type", "ice"}, {"servers", json::array()}}));
}

// The installed host: standby proof, then the desktop session takes the agent over.
TEST_F(RoutingTest, StandbyProofThenTheDesktopSessionTakesOver) {
  json sj;
  auto standby = open_host("/v1/boot-host?auth=password&name=OFFICE-PC", credential(), &sj);
  EXPECT_EQ(sj, (json{{"type", "joined"}, {"id", sj["id"]}, {"role", "host"}}));
  std::string agent_id;
  auto agent = open_agent(pc_id_of(credential()), &agent_id, "?auth=password");
  auto request = standby->recv();
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["type"], "request");
  EXPECT_EQ((*request)["password"], true);
  standby->send({{"type", "challenge"}, {"to", agent_id}, {"nonce", std::string(64, '1')}, {"salt", std::string(32, '2')}});
  ASSERT_TRUE(agent->recv_type("challenge"));
  agent->send({{"type", "proof"}, {"proof", std::string(64, '3')}});
  EXPECT_EQ(standby->recv(), (json{{"type", "proof"}, {"id", agent_id}, {"proof", std::string(64, '3')}}));
  standby->send({{"type", "boot-authenticated"}, {"to", agent_id}});
  auto waiting = agent->recv();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(*waiting, (json{{"type", "host-waiting"}, {"id", sj["id"]}, {"device", pc_id_of(credential())},
                            {"name", "OFFICE-PC"}}));
  // The boot host steps aside; the user's session connects with the same credential.
  standby->close_now();
  json hj;
  auto desktop = open_host("/v1/host?stable=1&name=OFFICE-PC&auth=password", credential(), &hj);
  auto moved = desktop->recv_type("request");
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)["id"], agent_id);
  EXPECT_EQ((*moved)["password"], false);
  desktop->send({{"type", "approve"}, {"to", agent_id}});
  auto ready = agent->recv_type("ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["id"], hj["id"]);
}

TEST_F(RoutingTest, WaitingForTheDesktopExpires) {
  auto standby = open_host("/v1/boot-host?auth=password", credential(), nullptr);
  std::string agent_id;
  auto agent = open_agent(pc_id_of(credential()), &agent_id, "?auth=password");
  ASSERT_TRUE(standby->recv_type("request"));
  standby->send({{"type", "boot-authenticated"}, {"to", agent_id}});
  ASSERT_TRUE(agent->recv_type("host-waiting"));
  advance(600'000);
  auto error = agent->recv_type("error");
  ASSERT_TRUE(error);
  EXPECT_EQ((*error)["code"], "host-wait-expired");
  EXPECT_TRUE(agent->wait_closed());
}

TEST_F(RoutingTest, PcIdJoinPrefersTheUserSessionThenTheConsoleThenTheStandby) {
  auto standby = open_host("/v1/boot-host?auth=password", credential(), nullptr);
  json cj;
  auto console = open_host("/v1/boot-host?console=1&auth=password", credential(), &cj);
  std::string a1;
  auto agent1 = open_agent(pc_id_of(credential()), &a1, "?auth=password");
  ASSERT_TRUE(console->recv_type("request"));
  console->send({{"type", "approve"}, {"to", a1}});
  auto ready = agent1->recv_type("ready");
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)["console"], true);
  json hj;
  auto window = open_host("/v1/host?stable=1", credential(), &hj);
  std::string a2;
  auto agent2 = open_agent(pc_id_of(credential()), &a2, "?auth=password");
  auto request = window->recv_type("request");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["id"], a2);
  auto seen = standby->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->empty());
}

TEST_F(RoutingTest, NewerHostConnectionOfTheSamePcReplacesTheOlder) {
  json first;
  auto old_host = open_host("/v1/host?stable=1", credential(), &first);
  json second;
  auto new_host = open_host("/v1/host?stable=1", credential(), &second);
  EXPECT_TRUE(old_host->wait_closed());
  EXPECT_EQ(old_host->close_code(), 4000);
  std::string agent_id;
  auto agent = open_agent(pc_id_of(credential()), &agent_id);
  auto request = new_host->recv_type("request");
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)["id"], agent_id);
}

TEST_F(RoutingTest, StandbyGetsNoHeartbeatFlagAndSmallMessageLimit) {
  auto standby = open_host("/v1/boot-host?auth=password", credential(), nullptr);
  standby->send_text(std::string(16'385, ' '));
  EXPECT_TRUE(standby->wait_closed());
  EXPECT_EQ(standby->close_code(), 1009);
}

}  // namespace
}  // namespace tir::server::testing

namespace tir::server::testing {
namespace {

// Known answers computed independently (Python hashlib/hmac).
TEST(KnownAnswers, PcIdOfACredential) {
  EXPECT_EQ(pc_id_for_credential(std::string(64, 'a')), "D-ffe054fe7ae0cb6dc65c3af9");
  // The whole chain a host goes through: device secret + origin -> credential -> PC ID.
  auto credential = hmac_sha256_hex(ByteView("secret-hex"), ByteView("ws://localhost:8080"));
  EXPECT_EQ(pc_id_for_credential(credential.view()), "D-f4423773b2e20292dafc96ec");
}

TEST(KnownAnswers, TurnCredentialIsBase64OfHmacSha1) {
  // RFC 2202 test case 2.
  EXPECT_EQ(turn_credential(ByteView("Jefe"), "what do ya want for nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
}

}  // namespace
}  // namespace tir::server::testing
