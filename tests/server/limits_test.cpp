// What a stranger sends is held within bounds: request bodies and unfinished requests, WebSocket
// messages that never finish, connections from one address, floods relayed to another peer,
// relays that outgrow the limit once stamped, and malformed HTTP.
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "fixture.h"
#include "server/accounts.h"

namespace tir::server::testing {
namespace {

using nlohmann::json;

constexpr const char* kEmail = "agent@example.com";
constexpr const char* kPassword = "correct horse";
constexpr const char* kSignIn = "email=agent%40example.com&password=correct+horse";

// Resident memory of this process (the in-process server included), in bytes.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class LimitsTest : public ServerFixture {
 protected:
  void start_with_account(ServerConfig config = {}) {
    std::string accounts = dir / "agents.json";
    ASSERT_TRUE(add_account(accounts, kEmail, "김상담", SecretString(ByteView(kPassword)), 1000));
    config.accounts = accounts;
    start(std::move(config));
  }

  std::string post_head(const std::string& target, const std::string& headers) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
           "\r\nContent-Type: application/x-www-form-urlencoded\r\n" + headers + "\r\n";
  }

  // A host with a code and one admitted agent.
  struct Session {
    std::unique_ptr<WsClient> host, agent;
    std::string host_id, agent_id;
  };
  Session admitted_session() {
    Session s;
    json joined;
    s.host = open_host("/v1/host", "", &joined);
    s.host_id = joined["id"];
    s.agent = open_agent(joined["code"], &s.agent_id);
    EXPECT_TRUE(s.host->recv_type("request"));
    s.host->send({{"type", "approve"}, {"to", s.agent_id}});
    EXPECT_TRUE(s.host->recv_type("ready"));
    EXPECT_TRUE(s.agent->recv_type("ready"));
    return s;
  }

  void act(const std::string& action, const std::string& id) {
    auto reply = control("act", {{"action", action}, {"id", id}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    ASSERT_EQ(reply.json()["count"], 1) << action;
  }
};

int count_type(const std::vector<json>& messages, const std::string& type) {
  return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                        [&](const json& m) { return m.value("type", "") == type; }));
}

TEST_F(LimitsTest, BodiesOverTheLimitAreRefusedWithoutBeingRead) {
  start_with_account();
  struct Case {
    std::string name, request;
  } cases[] = {
      {"sign-in declaring 4097 bytes", post_head("/v1/auth/login", "Content-Length: 4097\r\n")},
      {"sign-in declaring 200,000 bytes", post_head("/v1/auth/login", "Content-Length: 200000\r\n")},
      {"sign-in with one chunk over the limit",
       post_head("/v1/auth/login", "Transfer-Encoding: chunked\r\n") + "30d40\r\n"},
      {"sign-in with chunks adding up to more",
       post_head("/v1/auth/login", "Transfer-Encoding: chunked\r\n") + "bb8\r\n" + std::string(3000, 'a') +
           "\r\nbb8\r\n"},
      {"another path declaring 4097 bytes", post_head("/nowhere", "Content-Length: 4097\r\n")},
      {"a test control declaring over 256 KiB", post_head("/_test/clear", "Content-Length: 262145\r\n")},
  };
  for (const auto& c : cases) {
    // Only what the server reads before it answers is sent: the answer comes without the rest.
    RawClient raw;
    ASSERT_TRUE(raw.connect(port()));
    raw.send(c.request);
    EXPECT_EQ(raw.read_status(), 413) << c.name;
    EXPECT_TRUE(raw.wait_closed()) << c.name;
  }
  // Up to their limits, bodies are read: 4096 bytes of sign-in, a large test control.
  std::string form = kSignIn;
  form += "&pad=" + std::string(4096 - form.size() - 5, 'x');
  ASSERT_EQ(form.size(), 4096u);
  EXPECT_EQ(http_post(port(), "/v1/auth/login", form).status, 200);
  EXPECT_EQ(control("clear", {{"pad", std::string(200'000, 'x')}}).status, 200);
}

TEST_F(LimitsTest, UnfinishedRequestsAreClosedWhenTheRequestTimeHasPassed) {
  start();
  const std::string get = "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string logout =
      "POST /v1/auth/logout HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 8\r\n\r\ntoken=00";
  struct Case {
    std::string name, first, rest;
    int status;
    bool answered_first;
  } cases[] = {
      {"nothing sent", "", get, 404, false},
      {"half a request line", get.substr(0, 8), get.substr(8), 404, false},
      {"headers without their end", get.substr(0, get.size() - 2), "\r\n", 404, false},
      {"part of the body", logout.substr(0, logout.size() - 4), logout.substr(logout.size() - 4), 200, false},
      {"idle after an answer", get, get, 404, true},
  };
  for (const auto& c : cases) {
    // `early` finishes its request just in time, `late` never does.
    RawClient early, late;
    ASSERT_TRUE(early.connect(port()) && late.connect(port()));
    for (RawClient* r : {&early, &late}) {
      r->send(c.first);
      if (c.answered_first) {
        EXPECT_EQ(r->read_status(), c.status) << c.name;
      }
    }
    // Both are counted (with the request asking) before the clock moves.
    ASSERT_TRUE(wait_connections([](const json& j) { return j["open"] == 3; })) << c.name;
    advance(9'999);
    early.send(c.rest);
    EXPECT_EQ(early.read_status(), c.status) << c.name;
    EXPECT_FALSE(late.closed_now()) << c.name;
    advance(1);
    EXPECT_TRUE(late.wait_closed()) << c.name;
    early.close();
    ASSERT_TRUE(wait_connections([](const json& j) { return j["open"] == 1; })) << c.name;
  }
}

// Many strangers each sending a large or an unfinished body: the server holds little of it, a
// normal sign-in still answers, and the unfinished ones are gone after the request time.
TEST_F(LimitsTest, StrangersBodiesDoNotGrowTheServer) {
  ServerConfig config;
  config.max_per_address = 2000;
  start_with_account(config);
  constexpr int kEach = 300;
  const std::string big(200'000, 'a');
  const std::string declared = post_head("/v1/auth/login", "Content-Length: 200000\r\n") + big;
  const std::string chunked = post_head("/v1/auth/login", "Transfer-Encoding: chunked\r\n") + "30d40\r\n" + big;
  const std::string unfinished = post_head("/v1/auth/login", "Content-Length: 4096\r\n") + std::string(4000, 'a');

  std::size_t before = resident_bytes();
  std::vector<RawClient> refused, held;
  for (int i = 0; i < kEach; ++i) {
    for (const std::string* request : {&declared, &chunked}) {
      RawClient r;
      ASSERT_TRUE(r.connect(port()));
      r.send(*request, std::chrono::milliseconds(1000));
      refused.push_back(std::move(r));
    }
    RawClient r;
    ASSERT_TRUE(r.connect(port()));
    r.send(unfinished);
    held.push_back(std::move(r));
  }
  // Every unfinished body has been read as far as it goes; the others were refused and closed.
  EXPECT_TRUE(wait_connections([&](const json& j) {
    return j["open"] == kEach + 1 && j["requestBytes"].get<std::size_t>() >= kEach * 4000u;
  })) << connections().dump();
  std::size_t grown = resident_bytes() - std::min(before, resident_bytes());
  EXPECT_LT(grown, 48u << 20) << "resident memory grew by " << grown;
  EXPECT_LE(connections()["requestBytes"].get<std::size_t>(), kEach * (24u << 10));
  for (auto& r : refused) EXPECT_TRUE(r.wait_closed());

  EXPECT_EQ(http_post(port(), "/v1/auth/login", kSignIn).status, 200);

  advance(10'000);
  for (auto& r : held) EXPECT_TRUE(r.wait_closed());
  // What is left is the buffer of the request asking.
  EXPECT_TRUE(wait_connections([](const json& j) { return j["open"] == 1 && j["requestBytes"] <= 16 * 1024; }))
      << connections().dump();
}

TEST_F(LimitsTest, OneAddressCannotTakeEverySlot) {
  ServerConfig config;
  config.max_per_address = 3;
  config.max_connections = 6;
  control_source = "127.0.0.9";
  start_with_account(config);
  std::vector<RawClient> flood(10);
  for (auto& c : flood) ASSERT_TRUE(c.connect(port()));
  // The first three are served; the others are closed at once.
  for (std::size_t i = 3; i < flood.size(); ++i) EXPECT_TRUE(flood[i].wait_closed()) << i;
  ASSERT_TRUE(wait_connections([](const json& j) { return j["open"] == 4; }));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(flood[i].closed_now()) << i;

  // Another client still signs in and connects a host.
  ClientOptions other;
  other.source = "127.0.0.2";
  EXPECT_EQ(http_post(port(), "/v1/auth/login", kSignIn, other).status, 200);
  WsClient host;
  EXPECT_EQ(host.connect(port(), "/v1/host", other), 101);

  // A place given back can be taken again.
  flood[0].close();
  ASSERT_TRUE(wait_connections([](const json& j) { return j["open"] == 4; }));
  RawClient again;
  ASSERT_TRUE(again.connect(port()));
  again.send("GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(again.read_status(), 404);
}

TEST_F(LimitsTest, AWebSocketMessageMustArriveWholeInTime) {
  start();
  struct Case {
    std::string name, begin, more;
  } cases[] = {
      {"one frame of 130,000 bytes", client_frame_head(true, 1, 130'000) + "{", " "},
      {"fragments of one byte", client_frame_head(false, 1, 1) + "{", client_frame_head(false, 0, 1) + " "},
  };
  for (const auto& c : cases) {
    RawClient raw;
    ASSERT_TRUE(raw.connect(port()));
    raw.send(upgrade_request(port(), "/v1/host"));
    ASSERT_EQ(raw.read_status(), 101) << c.name;
    raw.send(c.begin);
    ASSERT_TRUE(wait_connections([](const json& j) { return j["partialMessages"] == 1; })) << c.name;
    // A byte every 20 s keeps the connection from being idle; the message still has 30 s.
    advance(20'000);
    raw.send(c.more);
    EXPECT_FALSE(raw.closed_now()) << c.name;
    advance(9'999);
    raw.send(c.more);
    EXPECT_FALSE(raw.closed_now()) << c.name;
    advance(1);
    EXPECT_TRUE(raw.wait_closed()) << c.name;
    ASSERT_TRUE(wait_connections([](const json& j) { return j["partialMessages"] == 0 && j["open"] == 1; }));
  }

  // A message that arrives whole just in time is served.
  RawClient raw;
  ASSERT_TRUE(raw.connect(port()));
  raw.send(upgrade_request(port(), "/v1/host"));
  ASSERT_EQ(raw.read_status(), 101);
  std::string heartbeat = R"({"type":"heartbeat","n":7})";
  raw.send(client_frame_head(true, 1, heartbeat.size()) + heartbeat.substr(0, 10));
  ASSERT_TRUE(wait_connections([](const json& j) { return j["partialMessages"] == 1; }));
  advance(29'999);
  raw.send(heartbeat.substr(10));
  EXPECT_TRUE(raw.read_until(R"({"n":7,"type":"heartbeat"})"));
  advance(1);
  EXPECT_FALSE(raw.closed_now());
}

TEST_F(LimitsTest, AnAgentNotYetAdmittedRelaysAFewMessagesASecond) {
  ServerConfig config;
  config.hub.pending_relay_per_s = 3;
  start(config);
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string agent_id;
  auto agent = open_agent(joined["code"], &agent_id);
  ASSERT_TRUE(host->recv_type("request"));
  // Sends ten proofs (all read by the server once the echo is back), then counts what the host got.
  auto proofs_relayed = [&] {
    for (int i = 0; i < 10; ++i) agent->send({{"type", "proof"}, {"proof", "p" + std::to_string(i)}});
    EXPECT_TRUE(agent->drain_until_echo());
    auto seen = host->drain_until_echo();
    return seen ? count_type(*seen, "proof") : -1;
  };
  EXPECT_EQ(proofs_relayed(), 3);
  advance(999);
  EXPECT_EQ(proofs_relayed(), 0);
  advance(1);
  EXPECT_EQ(proofs_relayed(), 3);

  // Once admitted, its messages are relayed as they come.
  host->send({{"type", "approve"}, {"to", agent_id}});
  ASSERT_TRUE(agent->recv_type("ready"));
  for (int i = 0; i < 10; ++i) {
    agent->send({{"type", "signal"}, {"to", joined["id"]}, {"description", {{"n", i}}}});
  }
  ASSERT_TRUE(agent->drain_until_echo());
  auto seen = host->drain_until_echo();
  ASSERT_TRUE(seen);
  EXPECT_EQ(count_type(*seen, "signal"), 10);
}

// A receiver whose queue is full of one sender's messages keeps its connection; the sender is
// closed (1008). The receiver's writes are held so that its queue fills whatever the speeds.
TEST_F(LimitsTest, AFloodClosesItsSenderNotItsReceiver) {
  ServerConfig config;
  config.hub.send_queue = 8;
  config.hub.pending_relay_per_s = 1000;
  start(config);

  {
    SCOPED_TRACE("an agent not yet admitted floods its host with proofs");
    json joined;
    auto host = open_host("/v1/host", "", &joined);
    std::string agent_id;
    auto agent = open_agent(joined["code"], &agent_id);
    ASSERT_TRUE(host->recv_type("request"));
    act("stop-writing", joined["id"]);
    for (int i = 0; i < 20; ++i) agent->send({{"type", "proof"}, {"proof", "p"}});
    EXPECT_TRUE(agent->wait_closed());
    EXPECT_EQ(agent->close_code(), 1008);
    act("resume-writing", joined["id"]);
    auto seen = host->drain_until_echo();
    ASSERT_TRUE(seen) << "the host keeps its connection";
    EXPECT_EQ(count_type(*seen, "proof"), 8);
    ASSERT_FALSE(seen->empty());
    EXPECT_EQ(seen->back(), (json{{"type", "left"}, {"id", agent_id}}));
  }
  {
    SCOPED_TRACE("a host floods its admitted agent with signals");
    auto s = admitted_session();
    act("stop-writing", s.agent_id);
    for (int i = 0; i < 20; ++i) s.host->send({{"type", "signal"}, {"to", s.agent_id}, {"description", {{"n", i}}}});
    EXPECT_TRUE(s.host->wait_closed());
    EXPECT_EQ(s.host->close_code(), 1008);
    act("resume-writing", s.agent_id);
    int signals = 0;
    std::optional<json> m;
    while ((m = s.agent->recv()) && (*m)["type"] == "signal") ++signals;
    EXPECT_EQ(signals, 8);
    EXPECT_EQ(m, (json{{"type", "left"}, {"id", s.host_id}}));
  }
}

TEST_F(LimitsTest, ARelayThatOutgrowsTheLimitWhenStampedIsRefusedToItsSender) {
  start();
  for (bool from_host : {true, false}) {
    SCOPED_TRACE(from_host ? "host to agent" : "agent to host");
    auto s = admitted_session();
    WsClient& sender = from_host ? *s.host : *s.agent;
    WsClient& receiver = from_host ? *s.agent : *s.host;
    // The stamp ("from" and the sender's id in place of "to" and the receiver's) adds 2 bytes.
    json m{{"type", "signal"}, {"to", from_host ? s.agent_id : s.host_id}, {"description", {{"sdp", ""}}}};
    std::size_t pad = kMessageLimit - m.dump().size();
    m["description"]["sdp"] = std::string(pad - 2, 'v');
    sender.send(m);
    auto fits = receiver.recv();
    ASSERT_TRUE(fits);
    EXPECT_EQ((*fits)["description"]["sdp"].get<std::string>().size(), pad - 2) << "exactly at the limit";

    m["description"]["sdp"] = std::string(pad, 'v');
    ASSERT_EQ(m.dump().size(), kMessageLimit) << "the sender's message itself is within the limit";
    sender.send(m);
    EXPECT_TRUE(sender.wait_closed());
    EXPECT_EQ(sender.close_code(), 1009);
    EXPECT_EQ(receiver.recv(), (json{{"type", "left"}, {"id", from_host ? s.host_id : s.agent_id}}));
  }
}

TEST_F(LimitsTest, MalformedHttpIsAnswered400) {
  start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  struct Case {
    std::string name, request;
    int status;
  } cases[] = {
      {"two Host headers on an upgrade", upgrade_request(port(), "/v1/host", "Host: other.example\r\n"), 400},
      {"two Host headers on a sign-in",
       "POST /v1/auth/login HTTP/1.1\r\n" + host +
           "Host: other.example\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(std::string_view(kSignIn).size()) + "\r\n\r\n" + kSignIn,
       400},
      {"no Host header", "GET /nowhere HTTP/1.1\r\n\r\n", 400},
      {"a key of 3 characters", upgrade_request(port(), "/v1/host", "", "abc"), 400},
      {"a key of 15 bytes", upgrade_request(port(), "/v1/host", "", "AAAAAAAAAAAAAAAAAAAA"), 400},
      {"a key of 17 bytes", upgrade_request(port(), "/v1/host", "", "AAAAAAAAAAAAAAAAAAAAAAA="), 400},
      {"a key of 18 bytes", upgrade_request(port(), "/v1/host", "", "AAAAAAAAAAAAAAAAAAAAAAAA"), 400},
      {"a key that is not base64", upgrade_request(port(), "/v1/host", "", "!!!!!!!!!!!!!!!!!!!!!!=="), 400},
      {"two keys", upgrade_request(port(), "/v1/host", "Sec-WebSocket-Key: AAAAAAAAAAAAAAAAAAAAAA==\r\n"), 400},
      {"no key", upgrade_request(port(), "/v1/host", "", ""), 400},
      {"a request line that is not one", "HELLO\r\n\r\n", 400},
      {"a header without a colon", "GET /nowhere HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n", 400},
      {"a length that is not a number", "POST /v1/auth/logout HTTP/1.1\r\n" + host + "Content-Length: 8x\r\n\r\n", 400},
      {"two lengths", "POST /v1/auth/logout HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\n",
       400},
      {"a chunk size that is not hex",
       "POST /v1/auth/logout HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"an unknown HTTP version", "GET /nowhere HTTP/9.1\r\n" + host + "\r\n", 400},
      {"headers over 8 KiB", "GET /nowhere HTTP/1.1\r\n" + host + "X-Pad: " + std::string(9000, 'p') + "\r\n\r\n",
       431},
      {"a well-formed upgrade", upgrade_request(port(), "/v1/host"), 101},
  };
  for (const auto& c : cases) {
    RawClient raw;
    ASSERT_TRUE(raw.connect(port()));
    raw.send(c.request);
    EXPECT_EQ(raw.read_status(), c.status) << c.name;
    if (c.status != 101) {
      EXPECT_TRUE(raw.wait_closed()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tir::server::testing
