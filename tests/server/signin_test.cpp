// The sign-in API over loopback: replies, origin, token lifetime and revocation, lock-out and
// flood limits, malformed requests.
#include <fstream>

#include <gtest/gtest.h>

#include "base/hex.h"
#include "fixture.h"
#include "server/accounts.h"

namespace tir::server::testing {
namespace {

constexpr const char* kEmail = "agent@example.com";
constexpr const char* kPassword = "correct horse";

class SignInTest : public ServerFixture {
 protected:
  void start_with_account(ServerConfig config = {}) {
    std::string accounts = dir / "agents.json";
    ASSERT_TRUE(add_account(accounts, kEmail, "김상담", SecretString(ByteView(kPassword)), 1000));
    config.accounts = accounts;
    config.token_ttl_s = 3600;
    start(std::move(config));
  }
  HttpReply login(const std::string& body, const std::string& host = "") {
    ClientOptions o;
    o.host_header = host;
    return http_post(port(), "/v1/auth/login", body, o);
  }
  HttpReply login_ok(const std::string& host = "") {
    return login("email=Agent%40Example.com&password=correct+horse", host);
  }
  HttpReply login_bad() { return login("email=agent%40example.com&password=wrong"); }
};

// An address without an account is checked with as much work as the slowest stored account,
// not a fixed count that would make its refusal stand out.
TEST_F(SignInTest, UnknownAddressesAreCheckedWithTheStoredAccountsWork) {
  EXPECT_EQ(AccountStore().decoy_iterations(), kDefaultPasswordIterations) << "no accounts";
  const std::filesystem::path file = dir / "decoy.json";
  ASSERT_TRUE(add_account(file, "a@example.com", "가", SecretString(ByteView(kPassword)), 1000));
  ASSERT_TRUE(add_account(file, "b@example.com", "나", SecretString(ByteView(kPassword)), 3000));
  AccountStore store(file);
  ASSERT_TRUE(store.refresh());
  EXPECT_EQ(store.decoy_iterations(), 3000u);
}

TEST_F(SignInTest, ReplyCarriesTokenExpiryAndTheClientsOrigin) {
  start_with_account();
  auto reply = login_ok();
  ASSERT_EQ(reply.status, 200) << reply.body;
  auto j = reply.json();
  EXPECT_TRUE(is_lower_hex(j["token"].get<std::string>(), 64));
  EXPECT_EQ(j["name"], "김상담");
  EXPECT_EQ(j["email"], kEmail);
  EXPECT_EQ(j["expires"].get<std::int64_t>(), clock->unix_ms() + 3'600'000);
  EXPECT_EQ(j["origin"], "http://127.0.0.1:" + std::to_string(port()));
}

TEST_F(SignInTest, OriginFollowsTheHostHeaderAsTheClientWroteIt) {
  start_with_account();
  std::string p = std::to_string(port());
  struct Case {
    std::string host, origin;
  } cases[] = {
      {"localhost:" + p, "http://localhost:" + p},
      {"LocalHost:" + p, "http://localhost:" + p},
      {"localhost:80", "http://localhost"},
      {"localhost", "http://localhost"},
      {"[::1]:" + p, "http://[::1]:" + p},
  };
  for (const auto& c : cases) {
    auto reply = login_ok(c.host);
    ASSERT_EQ(reply.status, 200) << c.host;
    EXPECT_EQ(reply.json()["origin"], c.origin) << c.host;
  }
  for (std::string bad : {"user@localhost", "local host", "localhost:99999", "%41localhost"}) {
    EXPECT_EQ(login_ok(bad).status, 400) << bad;
  }
}

TEST_F(SignInTest, ConfiguredPublicOriginIsUsedBehindAProxy) {
  ServerConfig config;
  config.public_origins = {"https://support.example.test"};
  start_with_account(config);
  auto reply = login_ok("support.example.test");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json()["origin"], "https://support.example.test");
  EXPECT_EQ(login_ok("other.example.test").status, 421);
}

TEST_F(SignInTest, WrongPasswordAndUnknownAddressAreRefused) {
  start_with_account();
  EXPECT_EQ(login_bad().status, 401);
  EXPECT_EQ(login("email=nobody%40example.com&password=correct+horse").status, 401);
}

TEST_F(SignInTest, RepeatedFailuresLockTheAddressForFiveMinutes) {
  start_with_account();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login_bad().status, 401);
  EXPECT_EQ(login_ok().status, 401) << "locked: the right password is refused too";
  advance(299'000);
  EXPECT_EQ(login_ok().status, 401);
  advance(1'000);
  EXPECT_EQ(login_ok().status, 200);
}

TEST_F(SignInTest, FewerFailuresThanTheLimitDoNotLock) {
  start_with_account();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login_bad().status, 401);
  EXPECT_EQ(login_ok().status, 200);
  // Success clears the count.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login_bad().status, 401);
  EXPECT_EQ(login_ok().status, 200);
}

TEST_F(SignInTest, FloodFromOneAddressGets429UntilTheMinuteHasPassed) {
  ServerConfig config;
  config.login.flood_per_minute = 3;
  start_with_account(config);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login_ok().status, 200);
  EXPECT_EQ(login_ok().status, 429);
  EXPECT_EQ(http_post(port(), "/v1/auth/logout", "token=00").status, 429);
  advance(60'000);
  EXPECT_EQ(login_ok().status, 200);
}

TEST_F(SignInTest, LogoutRevokesTheToken) {
  start_with_account();
  nlohmann::json joined;
  auto host = open_host("/v1/host", "", &joined);
  std::string code = joined["code"];
  std::string token = login_ok().json()["token"];
  EXPECT_EQ(join_status("/v1/join/" + code, "Bearer " + token), 101);
  EXPECT_EQ(http_post(port(), "/v1/auth/logout", "token=" + token).status, 200);
  EXPECT_EQ(join_status("/v1/join/" + code, "Bearer " + token), 401);
  // Logging out an unknown token is not an error.
  EXPECT_EQ(http_post(port(), "/v1/auth/logout", "token=" + std::string(64, '0')).status, 200);
}

TEST_F(SignInTest, TokenExpires) {
  start_with_account();
  // A host reached by PC ID: its reachability does not expire.
  auto host = open_host("/v1/host?stable=1", credential(), nullptr);
  std::string target = "/v1/join/" + pc_id_of(credential());
  std::string token = login_ok().json()["token"];
  advance(3'599'000);
  EXPECT_EQ(join_status(target, "Bearer " + token), 101);
  advance(1'000);
  EXPECT_EQ(join_status(target, "Bearer " + token), 401);
}

TEST_F(SignInTest, MalformedRequests) {
  start_with_account();
  ClientOptions json_body;
  json_body.content_type = "application/json";
  EXPECT_EQ(http_post(port(), "/v1/auth/login", "{}", json_body).status, 415);
  EXPECT_EQ(login("email=agent%40example.com").status, 400);
  EXPECT_EQ(login("email=a&email=b&password=c").status, 400);
  EXPECT_EQ(login(std::string(5000, 'a')).status, 413);
  EXPECT_EQ(http_request(port(), http::verb::get, "/v1/auth/login", "").status, 405);
  EXPECT_EQ(http_request(port(), http::verb::get, "/nowhere", "").status, 404);
  EXPECT_EQ(http_request(port(), http::verb::get, "/v1/host", "").status, 426);
  // Test controls exist only with the flag; this fixture has it, a plain server does not.
  EXPECT_EQ(http_request(port(), http::verb::get, "/_test/state", "").status, 200);
}

TEST(SignInNoControls, TestControlsNeedTheFlag) {
  Server server(ServerConfig{});
  ASSERT_TRUE(server.start());
  EXPECT_EQ(http_request(server.port(), http::verb::get, "/_test/state", "").status, 404);
  EXPECT_EQ(http_post(server.port(), "/_test/fault", R"({"kind":"upgrade-stall"})").status, 404);
  server.stop();
}

TEST(AccountsFile, AddAgentStoresASaltedHashWithMode0600) {
  TempDir dir;
  std::string file = dir / "agents.json";
  ASSERT_TRUE(add_account(file, " Agent@Example.COM ", "김상담", SecretString(ByteView("pw one")), 1000));
  ASSERT_TRUE(add_account(file, "b@example.com", "박상담", SecretString(ByteView("pw one")), 1000));
  EXPECT_FALSE(add_account(file, "AGENT@example.com", "x", SecretString(ByteView("pw")), 1000)) << "duplicate";
  EXPECT_FALSE(add_account(file, "c@example.com", "x", SecretString(), 1000)) << "empty password";
  auto list = read_accounts(file);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].email, "agent@example.com");
  EXPECT_NE((*list)[0].salt, (*list)[1].salt);
  EXPECT_NE((*list)[0].hash, (*list)[1].hash) << "same password, different salts";
  EXPECT_TRUE(verify_password((*list)[0], "pw one"));
  EXPECT_FALSE(verify_password((*list)[0], "pw two"));
  auto perms = std::filesystem::status(file).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text.find("pw one"), std::string::npos);
  ASSERT_TRUE(add_account(file, "agent@example.com", "김상담", SecretString(ByteView("pw two")), 1000, true));
  EXPECT_TRUE(verify_password(*read_accounts(file)->begin(), "pw two"));
}

TEST_F(SignInTest, AccountsAddedWhileRunningAreSeen) {
  start_with_account();
  ASSERT_TRUE(add_account(dir / "agents.json", "new@example.com", "신규", SecretString(ByteView("pw")), 1000));
  EXPECT_EQ(login("email=new%40example.com&password=pw").status, 200);
}

}  // namespace
}  // namespace tir::server::testing
