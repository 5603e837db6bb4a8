// The console modes end to end: the stand-in server, a "fixture" customer and a "join" agent as
// separate processes, driven through standard input and read from standard output. ICE stays on
// 127.0.0.1.
#include <gtest/gtest.h>

#include "support/console_fixture.h"

namespace tir::test {
namespace {

using ConsoleSession = testing::ConsoleFixture;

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
  ASSERT_TRUE(open_customer("fixture")) << customer_->err.text();
  auto request = open_agent();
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
  ASSERT_TRUE(open_customer("host")) << customer_->err.text();
  ASSERT_TRUE(open_agent()) << customer_->out.text();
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
