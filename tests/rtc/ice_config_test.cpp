// ICE server list from the signaling server's "servers" value, and the environment switches.
#include "rtc/ice_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace tir {
namespace {

using nlohmann::json;

TEST(IceServers, NonArrayMeansNone) {
  for (const json& v : {json(), json::object(), json("stun:x"), json::array(), json(5)}) {
    auto r = parse_ice_servers(v);
    ASSERT_TRUE(r) << v.dump();
    EXPECT_TRUE(r->empty()) << v.dump();
  }
}

TEST(IceServers, UrlsMustBeAnArrayOfTexts) {
  const json bad[] = {
      json::parse(R"([{"urls":"stun:a:3478"}])"),
      json::parse(R"(["stun:a:3478"])"),
      json::parse(R"([{"username":"u"}])"),
      json::parse(R"([{"urls":null}])"),
      json::parse(R"([{"urls":["stun:a", 5]}])"),
      json::parse(R"([{"urls":["stun:a"]}, {"urls":{}}])"),
  };
  for (const auto& v : bad) {
    auto r = parse_ice_servers(v);
    EXPECT_FALSE(r) << v.dump();
    if (!r) {
      EXPECT_EQ(r.error().text(), "ICE 서버 목록을 읽을 수 없습니다.");
    }
  }
}

TEST(IceServers, EntriesInOrderWithOptionalCredentials) {
  auto r = parse_ice_servers(json::parse(
      R"([{"urls":["stun:a:1","stun:b:2"]},{"urls":["turn:t:3478"],"username":"u","credential":"p"},
          {"urls":[],"username":5,"credential":null}])"));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].urls, (std::vector<std::string>{"stun:a:1", "stun:b:2"}));
  EXPECT_EQ((*r)[0].username, "");
  EXPECT_TRUE((*r)[0].credential.empty());
  EXPECT_EQ((*r)[1].username, "u");
  EXPECT_EQ((*r)[1].credential.view(), "p");
  EXPECT_EQ((*r)[2].username, "");
  EXPECT_TRUE((*r)[2].credential.empty());
}

TEST(IceServers, TransportForm) {
  std::vector<IceServer> servers(2);
  servers[0].urls = {"stun:stun.example.org", "stun:second:1234", "http://x"};
  servers[1].urls = {"turn:127.0.0.1:3478?transport=tcp", "turns:[::1]", "TURN:relay.example.org"};
  servers[1].username = "1700000000:agent";
  servers[1].credential.assign(ByteView("p@ss:w/rd"));
  auto cfg = to_transport_config(servers);
  EXPECT_EQ(cfg.stun, "stun://stun.example.org:3478");  // the first STUN URL only
  EXPECT_EQ(cfg.ignored_urls, 1u);
  ASSERT_EQ(cfg.turn.size(), 3u);
  EXPECT_EQ(cfg.turn[0].view(), "turn://1700000000%3Aagent:p%40ss%3Aw%2Frd@127.0.0.1:3478?transport=tcp");
  EXPECT_EQ(cfg.turn[1].view(), "turns://1700000000%3Aagent:p%40ss%3Aw%2Frd@[::1]:5349");
  EXPECT_EQ(cfg.turn[2].view(), "turn://1700000000%3Aagent:p%40ss%3Aw%2Frd@relay.example.org:3478");
}

// STUN over TLS ("stuns:") has no transport form here: such a URL is skipped, never used as
// plain STUN; a plain STUN URL after it is the one taken.
TEST(IceServers, StunOverTlsIsSkippedNotDowngraded) {
  struct Row {
    std::vector<std::string> urls;
    std::optional<std::string> stun;
    std::size_t ignored;
  };
  const std::vector<Row> rows = {
      {{"stuns:stun.example.org"}, std::nullopt, 1},
      {{"STUNS:stun.example.org:5349"}, std::nullopt, 1},
      {{"stuns:secure.example.org", "stun:plain.example.org"}, "stun://plain.example.org:3478", 1},
      {{"stun:plain.example.org", "stuns:secure.example.org"}, "stun://plain.example.org:3478", 1},
  };
  for (const auto& row : rows) {
    std::vector<IceServer> servers(1);
    servers[0].urls = row.urls;
    auto cfg = to_transport_config(servers);
    EXPECT_EQ(cfg.stun, row.stun) << row.urls.front();
    EXPECT_EQ(cfg.ignored_urls, row.ignored) << row.urls.front();
    EXPECT_TRUE(cfg.turn.empty());
  }
}

TEST(IceEnvironment, RelayOnlyOnlyForExactlyOne) {
  struct Row {
    const char* value;  // null: unset
    bool relay;
  };
  const Row rows[] = {{nullptr, false}, {"", false}, {"0", false}, {"true", false},
                      {"1 ", false},    {"01", false}, {" 1", false}, {"1", true}};
  for (const auto& r : rows) {
    if (r.value) {
      ::setenv("TIR_RELAY_ONLY", r.value, 1);
    } else {
      ::unsetenv("TIR_RELAY_ONLY");
    }
    EXPECT_EQ(relay_only_from_env(), r.relay) << (r.value ? r.value : "(unset)");
  }
  ::unsetenv("TIR_RELAY_ONLY");
}

}  // namespace
}  // namespace tir
