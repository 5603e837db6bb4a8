// The console modes end to end: the stand-in server, a "fixture" customer and a "join" agent as
// separate processes, driven through standard input and read from standard output. ICE stays on
// 127.0.0.1.
#include <gtest/gtest.h>

#include "processes.h"

namespace tir::test {
namespace {

class ConsoleSession : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AgentServer>(dir_);
    std::filesystem::create_directories(dir_ / "agent");
    std::filesystem::create_directories(dir_ / "customer");
    server_->sign_in(dir_ / "agent");
  }

  std::map<std::string, std::string> env(const std::string& profile) const {
    return {{"TIR_SERVER", server_->url()},
            {"TIR_ICE_LOOPBACK_ONLY", "1"},
            {"TIR_PROFILE_DIR", dir_ / profile},
            {"XDG_CONFIG_HOME", dir_ / (profile + "-config")},
            {"XDG_DATA_HOME", dir_ / (profile + "-data")}};
  }

  // The word after the status word of the first line that starts with it.
  static std::string arg(const std::optional<std::string>& line, std::size_t index = 1) {
    if (!line) return {};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < index; ++i) {
      pos = line->find(' ', pos);
      if (pos == std::string::npos) return {};
      ++pos;
    }
    return line->substr(pos, line->find(' ', pos) - pos);
  }

  // Starts both sides and brings the agent in: request, approval, READY on both sides.
  void connect() {
    customer_ = std::make_unique<Child>(bin("apps/desktop/tirnavelo"), std::vector<std::string>{"fixture"}, env("customer"));
    auto session = customer_->out.wait_prefix("SESSION ");
    ASSERT_TRUE(session) << customer_->err.text();
    const std::string code = arg(session);
    ASSERT_EQ(code.size(), 8u) << *session;
    customer_id_ = arg(session, 2);

    agent_ = std::make_unique<Child>(bin("apps/desktop/tirnavelo"), std::vector<std::string>{"join", code}, env("agent"));
    auto request = customer_->out.wait_prefix("REQUEST ");
    ASSERT_TRUE(request) << customer_->err.text() << agent_->err.text();
    agent_id_ = arg(request);
    EXPECT_EQ(*request, "REQUEST " + agent_id_ + " " + AgentServer::kName);
    customer_->send_line("approve " + agent_id_);
    ASSERT_TRUE(customer_->out.wait_prefix("READY " + agent_id_)) << customer_->out.text() << customer_->err.text();
    ASSERT_TRUE(agent_->out.wait_prefix("READY " + customer_id_)) << agent_->out.text() << agent_->err.text();
  }

  std::size_t count(const std::string& prefix) const { return customer_->out.count_prefix(prefix); }
  bool wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds limit = 30s) {
    return customer_->out.wait_count(prefix, n, limit);
  }
  // Gives the agent control, repeating the command while its control channel is still opening.
  bool grant() {
    const std::size_t before = count("GRANTED " + agent_id_);
    for (int i = 0; i < 40; ++i) {
      customer_->send_line("control " + agent_id_);
      if (wait_count("GRANTED " + agent_id_, before + 1, 1s)) return true;
    }
    return false;
  }

  TempDir dir_;
  std::unique_ptr<AgentServer> server_;
  std::unique_ptr<Child> customer_;
  std::unique_ptr<Child> agent_;
  std::string customer_id_;
  std::string agent_id_;
};

TEST_F(ConsoleSession, JoinApproveControlPauseAndEndFromBothSides) {
  connect();
  // Granting control needs the agent's control channel: it succeeds once the descriptions are
  // exchanged and the channel is open ("입력 채널 연결 중" on standard error until then).
  ASSERT_TRUE(grant()) << customer_->out.text() << customer_->err.text();
  ASSERT_TRUE(agent_->out.wait_prefix("CONTROL \"" + agent_id_ + "\"")) << agent_->out.text();
  ASSERT_TRUE(agent_->out.wait_prefix("원격 제어 허용됨")) << agent_->out.text();
  customer_->send_line("revoke");
  ASSERT_TRUE(customer_->out.wait_prefix("REVOKED")) << customer_->out.text() << customer_->err.text();
  ASSERT_TRUE(agent_->out.wait_prefix("CONTROL null")) << agent_->out.text();

  // Pausing revokes control, and while paused control cannot be given; "pause" again resumes.
  ASSERT_TRUE(grant()) << customer_->out.text() << customer_->err.text();
  customer_->send_line("pause");
  ASSERT_TRUE(wait_count("REVOKED", 2)) << customer_->out.text();
  customer_->send_line("control " + agent_id_);
  customer_->send_line("pause");
  ASSERT_TRUE(grant()) << customer_->out.text() << customer_->err.text();
  EXPECT_EQ(count("GRANTED"), 3u) << customer_->out.text();

  // "exit" ends the agent's session normally; the customer sees it leave.
  agent_->send_line("exit");
  ASSERT_TRUE(agent_->out.wait_prefix("지원 종료")) << agent_->out.text() << agent_->err.text();
  EXPECT_EQ(agent_->wait_exit(30s), 0) << agent_->err.text();
  ASSERT_TRUE(customer_->out.wait_prefix("LEFT " + agent_id_)) << customer_->out.text();

  // Closing the customer's input ends its session the same way.
  customer_->close_stdin();
  ASSERT_TRUE(customer_->out.wait_prefix("지원 종료")) << customer_->out.text() << customer_->err.text();
  EXPECT_EQ(customer_->wait_exit(30s), 0) << customer_->err.text();
}

// The fixture customer sends its fixture picture; the console agent decodes it without a window
// and keeps the session (a join that decodes nothing ends after 60 s).
TEST_F(ConsoleSession, ConsoleJoinDecodesTheFixturePicture) {
  connect();
  ASSERT_TRUE(agent_->out.wait_prefix("VIDEO 320x180", 30s))
      << agent_->out.text() << agent_->err.text() << customer_->out.text() << customer_->err.text();
  agent_->send_line("exit");
  ASSERT_TRUE(agent_->out.wait_prefix("지원 종료")) << agent_->out.text() << agent_->err.text();
  EXPECT_EQ(agent_->wait_exit(30s), 0) << agent_->err.text();
  EXPECT_EQ(agent_->out.count_prefix("VIDEO 320x180"), 1u) << agent_->out.text();
}

TEST_F(ConsoleSession, DecliningEndsTheAgentsSessionWithTheServersReason) {
  customer_ = std::make_unique<Child>(bin("apps/desktop/tirnavelo"), std::vector<std::string>{"fixture"}, env("customer"));
  auto session = customer_->out.wait_prefix("SESSION ");
  ASSERT_TRUE(session) << customer_->err.text();
  agent_ = std::make_unique<Child>(bin("apps/desktop/tirnavelo"), std::vector<std::string>{"join", arg(session)},
                                   env("agent"));
  auto request = customer_->out.wait_prefix("REQUEST ");
  ASSERT_TRUE(request);
  customer_->send_line("reject " + arg(request));
  auto status = agent_->wait_exit(30s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_FALSE(agent_->err.all().empty());
  customer_->close_stdin();
  EXPECT_EQ(customer_->wait_exit(30s), 0);
}

TEST_F(ConsoleSession, HostModeWithoutADisplayAnswersTheJoinQuestionNo) {
  customer_ = std::make_unique<Child>(bin("apps/desktop/tirnavelo"), std::vector<std::string>{"host"}, env("customer"));
  auto session = customer_->out.wait_prefix("SESSION ");
  ASSERT_TRUE(session) << customer_->err.text();
  agent_ = std::make_unique<Child>(bin("apps/desktop/tirnavelo"), std::vector<std::string>{"join", arg(session)},
                                   env("agent"));
  ASSERT_TRUE(customer_->out.wait_prefix("REQUEST ")) << customer_->out.text();
  auto status = agent_->wait_exit(30s);
  ASSERT_TRUE(status) << agent_->out.text();
  EXPECT_EQ(*status, 1);
  EXPECT_FALSE(agent_->out.wait_prefix("READY ", 0s));
  EXPECT_FALSE(customer_->out.wait_prefix("READY ", 0s));
  customer_->close_stdin();
  EXPECT_EQ(customer_->wait_exit(30s), 0);
}

TEST_F(ConsoleSession, ClosingTheCustomersInputEndsBothSessions) {
  connect();
  customer_->close_stdin();
  ASSERT_TRUE(customer_->out.wait_prefix("지원 종료")) << customer_->out.text() << customer_->err.text();
  EXPECT_EQ(customer_->wait_exit(30s), 0);
  // The server tells the agent that the customer ended the session.
  auto status = agent_->wait_exit(30s);
  ASSERT_TRUE(status) << agent_->out.text();
  EXPECT_TRUE(agent_->out.wait_prefix("지원 종료", 1s)) << agent_->out.text();
}

}  // namespace
}  // namespace tir::test
