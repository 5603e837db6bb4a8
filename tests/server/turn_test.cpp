// The TURN credentials the server hands out work against a real coturn on 127.0.0.1 started by
// scripts/server/coturn-start (shared-secret mode): an allocation relays to a loopback peer;
// a wrong or expired credential is refused.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "fixture.h"

namespace tir::server::testing {
namespace {

using nlohmann::json;

const std::string kScripts = std::string(TIR_SOURCE_DIR) + "/scripts/server";

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  ::pclose(p);
  return out;
}

bool have(const char* tool) { return run(std::string("command -v ") + tool).find(tool) != std::string::npos; }

int free_udp_port() {
  return std::stoi(run("python3 -c \"import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                       "s.bind(('127.0.0.1',0)); print(s.getsockname()[1])\""));
}

class TurnTest : public ServerFixture {
 protected:
  void TearDown() override {
    if (peer_pid > 0) {
      ::kill(peer_pid, SIGTERM);
      ::waitpid(peer_pid, nullptr, 0);
    }
    run(kScripts + "/coturn-stop " + dir.path().string());
    ServerFixture::TearDown();
  }
  pid_t peer_pid = -1;
};

TEST_F(TurnTest, ServerCredentialsAllocateARelayOnCoturn) {
  if (!have("turnserver") || !have("turnutils_uclient") || !have("turnutils_peer")) {
    GTEST_SKIP() << "coturn is not installed";
  }
  std::string flags = run(kScripts + "/coturn-start " + dir.path().string());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(flags, m, std::regex(R"(--turn-url (turn:127\.0\.0\.1:(\d+)\S*))"))) << flags;
  std::string turn_url = m[1];
  std::string turn_port = m[2];

  ServerConfig config;
  config.hub.ice.stun_urls = {"stun:127.0.0.1:" + turn_port};
  config.hub.ice.turn_urls = {turn_url};
  config.turn_secret_file = dir / "turn-secret";
  start(config);
  json joined;
  auto host = open_host("/v1/host", "", &joined);
  host->send({{"type", "ice"}});
  auto ice = host->recv();
  ASSERT_TRUE(ice);
  const json& turn = (*ice)["servers"][1];
  std::string user = turn["username"], credential = turn["credential"];

  int peer_port = free_udp_port();
  peer_pid = ::fork();
  if (peer_pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execlp("turnutils_peer", "turnutils_peer", "-L", "127.0.0.1", "-p", std::to_string(peer_port).c_str(), nullptr);
    ::_exit(127);
  }
  // The number of messages relayed back, from uclient's final count line.
  auto relayed = [](const std::string& out) {
    int last = -1;
    std::regex line(R"(tot_recv_msgs=(\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
      last = std::stoi((*it)[1]);
    }
    return last;
  };
  auto uclient = [&](const std::string& u, const std::string& w) {
    return run("timeout 30 turnutils_uclient -X -n 10 -m 1 -p " + turn_port + " -u '" + u + "' -w '" + w +
               "' -e 127.0.0.1 -r " + std::to_string(peer_port) + " 127.0.0.1");
  };
  std::string good;
  // The peer needs a moment to bind; retry a few times rather than sleeping blindly.
  for (int attempt = 0; attempt < 5; ++attempt) {
    good = uclient(user, credential);
    if (relayed(good) > 0) break;
  }
  EXPECT_GT(relayed(good), 0) << good;
  EXPECT_NE(good.find("Total lost packets 0 "), std::string::npos) << good;
  EXPECT_EQ(good.find("Cannot complete Allocation"), std::string::npos) << good;

  std::string wrong = uclient(user, "AAAA" + credential.substr(4));
  EXPECT_NE(wrong.find("Cannot complete Allocation"), std::string::npos) << wrong;
  // A user name whose expiry has passed is refused even with its matching credential.
  std::string old_user = "1000:" + joined["id"].get<std::string>();
  std::ifstream secret_file(dir / "turn-secret");
  std::string secret;
  std::getline(secret_file, secret);
  std::string expired = uclient(old_user, turn_credential(ByteView(secret), old_user));
  EXPECT_NE(expired.find("Cannot complete Allocation"), std::string::npos) << expired;
}

}  // namespace
}  // namespace tir::server::testing
