// The diagnostic log with TIR_LOG=debug, as processes against the stand-in server: a console
// support session (a "fixture" customer and a "join" agent) and the installed host's boot service
// answering an agent's password challenge. The log shows what happened and none of the session's
// secrets: sign-in token and password, TURN credentials, the enrollment's credential and verifier,
// the challenge's nonce and the agent's proof.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>

#include <ctime>
#include <regex>

#include <nlohmann/json.hpp>

#include "profile/enrollment.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "profile/operator.h"
#include "support/console_pair.h"
#include "support/installed_machine.h"
#include "support/join_agent.h"
#include "support/notify_socket.h"

namespace tir::test {
namespace {

using json = nlohmann::json;

constexpr std::string_view kLinePrefix = "tirnavelo[";
constexpr std::int64_t kTurnTtlSeconds = 3600;

// The lines of the diagnostic log in a child's standard error.
std::vector<std::string> log_lines(const Child& child) {
  std::vector<std::string> out;
  for (auto& line : child.err.all())
    if (line.rfind(kLinePrefix, 0) == 0) out.push_back(line);
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& part) {
  for (auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Fails for every secret found in `text`, and for any run of 32 or more hex digits (keys,
// tokens, nonces, proofs and salts are written in hex).
void expect_no_secrets(const std::string& who, const std::string& text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(text.find(s), std::string::npos) << who << " wrote a secret";
  }
  static const std::regex hex_run("[0-9a-fA-F]{32,}");
  EXPECT_FALSE(std::regex_search(text, hex_run)) << who << " wrote a long hex value";
  for (const char* sdp : {"ice-pwd", "a=fingerprint"})
    EXPECT_EQ(text.find(sdp), std::string::npos) << who << " wrote a session description";
}

// The TURN credential the server hands a peer for an expiry (its own rule: HMAC-SHA1 over
// "<expiry>:<peer id>", base64).
std::string turn_credential(std::string_view secret, std::int64_t expiry, std::string_view peer) {
  const std::string user = std::to_string(expiry) + ":" + std::string(peer);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(user.data()),
       user.size(), mac, &len);
  std::string out(4 * ((len + 2) / 3), '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(len))));
  return out;
}

// The agent's saved sign-in token, read the way the program reads it.
std::string saved_token(const TempDir& dir, const std::string& profile, const AgentServer& server) {
  ::setenv("TIR_PROFILE_DIR", (dir / profile).c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / (profile + "-config")).c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir / (profile + "-data")).c_str(), 1);
  ::unsetenv("TIR_USER_KEY_DIR");
  auto origin = server.url();
  origin.replace(0, 2, "http");
  auto login = operator_load_login(origin);
  ::unsetenv("TIR_PROFILE_DIR");
  if (!login || !*login) return {};
  return std::string((*login)->token.view());
}

class DiagnosticLog : public ::testing::Test {
 protected:
  TempDir dir_;
  std::unique_ptr<AgentServer> server_;
};

TEST_F(DiagnosticLog, ConsoleSessionLogsNoSecrets) {
  const std::string turn_secret = "turn-shared-secret-for-the-log-test";
  {
    std::ofstream f(dir_ / "turn.secret");
    f << turn_secret << "\n";
  }
  testing::ConsolePair pair({"--turn-url", "turn:127.0.0.1:9", "--turn-secret-file", dir_ / "turn.secret",
                             "--turn-ttl-s", std::to_string(kTurnTtlSeconds)});
  const std::string token = saved_token(pair.dir(), "agent", pair.server());
  ASSERT_FALSE(token.empty());
  const std::int64_t started = std::time(nullptr);

  const testing::ConsolePair::Env debug{{"TIR_LOG", "debug"}};
  ASSERT_TRUE(pair.open_customer("fixture", debug)) << pair.customer().err.text();
  Child& customer = pair.customer();
  const std::string customer_id = pair.customer_id();
  auto request = pair.open_agent(debug);
  Child& agent = pair.agent();
  ASSERT_TRUE(request) << customer.err.text() << agent.err.text();
  const std::string agent_id = pair.agent_id();
  customer.send_line("approve " + agent_id);
  ASSERT_TRUE(customer.out.wait_prefix("READY " + agent_id)) << customer.err.text();
  ASSERT_TRUE(agent.out.wait_prefix("READY " + customer_id)) << agent.err.text();
  agent.send_line("exit");
  EXPECT_EQ(agent.wait_exit(30s), 0) << agent.err.text();
  customer.close_stdin();
  EXPECT_EQ(customer.wait_exit(30s), 0) << customer.err.text();
  const std::int64_t ended = std::time(nullptr);

  std::vector<std::string> secrets{token, AgentServer::kPassword, turn_secret};
  for (std::int64_t t = started - 2; t <= ended + 2; ++t)
    for (const auto& peer : {customer_id, agent_id})
      secrets.push_back(turn_credential(turn_secret, t + kTurnTtlSeconds, peer));
  for (auto* child : {&customer, &agent}) {
    const auto lines = log_lines(*child);
    const std::string who = child == &customer ? "the customer" : "the agent";
    EXPECT_TRUE(has_line(lines, "info session: connected to the signaling server")) << who << child->err.text();
    EXPECT_TRUE(has_line(lines, "debug session: server message joined")) << who << child->err.text();
    EXPECT_TRUE(has_line(lines, "info session: ended")) << who << child->err.text();
    expect_no_secrets(who, child->err.text() + child->out.text(), secrets);
  }
}

TEST_F(DiagnosticLog, BootHostLogsNoSecrets) {
  server_ = std::make_unique<AgentServer>(dir_);
  server_->sign_in(dir_ / "agent");
  const std::string token = saved_token(dir_, "agent", *server_);
  ASSERT_FALSE(token.empty());

  // What the installation makes, in a private folder: the key tree, the volatile root, the
  // machine key; then the enrollment, sealed with that key.
  ASSERT_NO_FATAL_FAILURE(testing::install_machine(dir_.path()));
  const std::map<std::string, std::string> machine = testing::machine_variables(dir_.path());
  Enrollment record;
  record.server = server_->url();
  record.credential = SecretString(ByteView(to_hex(ByteView(*random_bytes(32)))));
  for (std::size_t i = 0; i < record.verifier.salt.size(); ++i) record.verifier.salt[i] = static_cast<unsigned char>(0x11 * (i % 15 + 1));
  for (std::size_t i = 0; i < record.verifier.key.size(); ++i) record.verifier.key[i] = static_cast<unsigned char>(200 - i);
  record.desktop = false;
  ASSERT_NO_FATAL_FAILURE(testing::store_enrollment(dir_.path(), record));

  testing::NotifySocket notify(dir_ / "notify");
  auto host_env = machine;
  host_env["NOTIFY_SOCKET"] = notify.path();
  host_env["TIR_SERVER"] = server_->url();
  host_env["TIR_LOG"] = "debug";
  Child host(bin("apps/desktop/tirnavelohost"), {"--boot-service"}, host_env);
  ASSERT_EQ(notify.next(), "READY=1\nSTATUS=running") << host.err.text();

  // The PC ID of the enrollment: "D-" and the hex of the first 12 bytes of SHA-256 over the
  // credential. Its standby comes online shortly after the start.
  const std::string pc_id = testing::enrollment_pc_id(record);
  const auto port = static_cast<std::uint16_t>(std::stoi(server_->url().substr(server_->url().rfind(':') + 1)));
  std::unique_ptr<testing::JoinAgent> agent;
  for (int i = 0; i < 150 && !agent; ++i) {
    try {
      agent = std::make_unique<testing::JoinAgent>(port, pc_id, token);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(100ms);  // refused: the standby is not online yet
    }
  }
  ASSERT_TRUE(agent) << "the standby did not come online: " << host.err.text();
  const json challenge = agent->read();
  ASSERT_EQ(challenge.value("type", ""), "challenge") << challenge.dump();
  const std::string nonce = challenge.at("nonce").get<std::string>();
  const std::string proof = agent->proof_for(challenge, record.verifier);
  agent->send({{"type", "proof"}, {"proof", proof}});
  EXPECT_EQ(agent->read().value("type", ""), "host-waiting");

  ::kill(host.pid(), SIGTERM);
  EXPECT_EQ(notify.next(), "STOPPING=1\nSTATUS=stopped");
  EXPECT_EQ(host.wait_exit(30s), 0);
  ASSERT_TRUE(host.err.wait_closed(10s));

  const auto lines = log_lines(host);
  EXPECT_TRUE(has_line(lines, "info boot: serving the enrollment")) << host.err.text();
  EXPECT_TRUE(has_line(lines, "debug standby: agent " + agent->id() + ": challenge sent")) << host.err.text();
  EXPECT_TRUE(has_line(lines, "info standby: agent " + agent->id() + ": proof accepted")) << host.err.text();
  expect_no_secrets("the boot host", host.err.text() + host.out.text(),
                    {token, AgentServer::kPassword, std::string(record.credential.view()),
                     to_hex(ByteView(record.verifier.key)), to_hex(ByteView(record.verifier.salt)), nonce, proof});
}

}  // namespace
}  // namespace tir::test
