// TLS with a certificate from scripts/server/make-cert, and the tirnavelo-server executable as a
// process: add-agent from standard input, serve with a port file, test controls over HTTP,
// SIGTERM, and no secret in its output.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "server/accounts.h"

namespace tir::server::testing {
namespace {

using nlohmann::json;

const std::string kScripts = std::string(TIR_SOURCE_DIR) + "/scripts/server";
const std::string kBinary = std::string(TIR_BINARY_DIR) + "/apps/server/tirnavelo-server";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TlsTest : public ServerFixture {
 protected:
  void SetUp() override {
    std::string cmd = kScripts + "/make-cert " + dir.path().string() + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ServerConfig config;
    config.tls_cert = dir / "server.pem";
    config.tls_key = dir / "server.key";
    std::string accounts = dir / "agents.json";
    ASSERT_TRUE(add_account(accounts, "agent@example.com", "김상담", SecretString(ByteView("pw")), 1000));
    config.accounts = accounts;
    start(config);
    trust.load_verify_file(dir / "ca.pem");
    trust.set_verify_mode(asio::ssl::verify_peer);
  }
  asio::ssl::context trust{asio::ssl::context::tls_client};
};

TEST_F(TlsTest, HttpsSignInAndWssJoin) {
  ClientOptions o;
  o.tls = &trust;
  o.host_header = "localhost:" + std::to_string(port());
  auto reply = http_post(port(), "/v1/auth/login", "email=agent%40example.com&password=pw", o);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["origin"], "https://localhost:" + std::to_string(port()));
  std::string token = reply.json()["token"];

  WsClient host;
  ASSERT_EQ(host.connect(port(), "/v1/host", o), 101);
  auto joined = host.recv();
  ASSERT_TRUE(joined);
  WsClient agent;
  o.authorization = "Bearer " + token;
  ASSERT_EQ(agent.connect(port(), "/v1/join/" + (*joined)["code"].get<std::string>(), o), 101);
  EXPECT_TRUE(agent.recv_type("joined"));
  EXPECT_TRUE(host.recv_type("request"));
}

TEST_F(TlsTest, CertificateIsCheckedAndPlainTextIsRefused) {
  asio::ssl::context untrusting{asio::ssl::context::tls_client};
  untrusting.set_verify_mode(asio::ssl::verify_peer);  // no CA loaded
  ClientOptions o;
  o.tls = &untrusting;
  WsClient c;
  EXPECT_EQ(c.connect(port(), "/v1/host", o), 0);
  EXPECT_EQ(http_request(port(), http::verb::get, "/v1/host", "").status, 0);
}

// Runs the executable with its output in a file; returns the PID.
pid_t spawn(const std::vector<std::string>& args, const std::string& out_file, const std::string& stdin_text = "",
            bool wait_exit = false, int* exit_status = nullptr) {
  int in_pipe[2];
  if (::pipe(in_pipe) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::close(in_pipe[1]);
    FILE* out = std::fopen(out_file.c_str(), "w");
    ::dup2(::fileno(out), 1);
    ::dup2(::fileno(out), 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(kBinary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kBinary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  if (!stdin_text.empty()) {
    ssize_t n = ::write(in_pipe[1], stdin_text.data(), stdin_text.size());
    (void)n;
  }
  ::close(in_pipe[1]);
  if (wait_exit) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return pid;
}

TEST(ServerProcess, AddAgentServeAndStopWithoutLeakingSecrets) {
  TempDir dir;
  std::string accounts = dir / "agents.json";
  int status = -1;
  spawn({"add-agent", "--accounts", accounts, "--email", "agent@example.com", "--name", "김상담", "--iterations",
         "1000"},
        dir / "add.log", "pass phrase 1\n", true, &status);
  ASSERT_EQ(status, 0) << read_file(dir / "add.log");
  spawn({"add-agent", "--accounts", accounts, "--email", "x@example.com", "--name", "x", "--password", "p"},
        dir / "add2.log", "", true, &status);
  EXPECT_EQ(status, 2) << "a password on the command line is refused";

  std::ofstream(dir / "turn-secret") << "turn-shared-secret-value\n";
  std::ofstream(dir / "config.json") << json{{"accounts", accounts},
                                             {"stun-url", {"stun:127.0.0.1:3478"}},
                                             {"turn-url", {"turn:127.0.0.1:3478?transport=udp"}},
                                             {"turn-secret-file", dir / "turn-secret"},
                                             {"test-controls", true},
                                             {"manual-clock", true}}
                                            .dump();
  std::string port_file = dir / "port";
  pid_t pid = spawn({"serve", "--config", dir / "config.json", "--port", "0", "--port-file", port_file}, dir / "server.log");
  ASSERT_GT(pid, 0);
  std::uint16_t port = 0;
  for (int i = 0; i < 200 && port == 0; ++i) {
    std::string text = read_file(port_file);
    if (!text.empty()) port = static_cast<std::uint16_t>(std::stoi(text));
    else std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_NE(port, 0) << read_file(dir / "server.log");

  auto reply = http_post(port, "/v1/auth/login", "email=agent%40example.com&password=pass+phrase+1");
  ASSERT_EQ(reply.status, 200) << reply.body;
  std::string token = reply.json()["token"];
  WsClient host;
  ClientOptions ho;
  ho.authorization = "Bearer " + std::string(64, 'e');
  ASSERT_EQ(host.connect(port, "/v1/host?stable=1", ho), 101);
  auto joined = host.recv();
  ASSERT_TRUE(joined);
  host.send({{"type", "ice"}});
  auto ice = host.recv();
  ASSERT_TRUE(ice);
  std::string turn_credential = (*ice)["servers"][1]["credential"];
  WsClient agent;
  ClientOptions ao;
  ao.authorization = "Bearer " + token;
  ASSERT_EQ(agent.connect(port, "/v1/join/" + (*joined)["code"].get<std::string>(), ao), 101);
  ASSERT_TRUE(host.recv_type("request"));
  ClientOptions jo;
  jo.content_type = "application/json";
  EXPECT_EQ(http_post(port, "/_test/clock", R"({"advanceMs":90000})", jo).status, 200);
  EXPECT_TRUE(host.recv_type("approval-expired"));
  http_post(port, "/v1/auth/logout", "token=" + token);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
  EXPECT_TRUE(host.wait_closed());

  std::string output = read_file(dir / "server.log") + read_file(dir / "add.log");
  EXPECT_NE(output.find("listening"), std::string::npos);
  for (const std::string& secret : {token, std::string("pass phrase 1"), std::string("turn-shared-secret-value"),
                                    turn_credential, std::string(64, 'e')}) {
    EXPECT_EQ(output.find(secret), std::string::npos) << "a secret reached the output";
  }
}

TEST(ServerProcess, RefusesBadConfiguration) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"--port", "70000"}},
      {{"--manual-clock"}},
      {{"--tls-cert", "x.pem"}},
      {{"--listen", "0.0.0.0"}},  // plain text beyond loopback
      {{"--accounts", dir / "missing.json"}},
      {{"--no-such-flag"}},
      {{"--max-per-address", "0"}},
      {{"--request-timeout-ms", "5"}},
  };
  for (const auto& c : cases) {
    int status = -1;
    spawn(c.args, dir / "out.log", "", true, &status);
    EXPECT_NE(status, 0) << c.args[0];
  }
}

}  // namespace
}  // namespace tir::server::testing
