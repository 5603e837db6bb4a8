// The password path through the session driver, in this process: a customer with a device
// password admits an agent that typed it, without a question and without a REQUEST line; a
// wrong password ends the agent's session. The stand-in server runs as a process.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <thread>

#include "app/platform.h"
#include "base/stop_signal.h"
#include "base/runtime.h"
#include "call/session_control_impl.h"
#include "in_process_session.h"
#include "processes.h"
#include "profile/device.h"
#include "profile/password.h"
#include "signaling/session_driver.h"

namespace tir::test {
namespace {

// One session run on a thread of its own, its console lines collected.
class InProcessSession {
 public:
  InProcessSession(Runtime& rt, SessionLaunch launch, std::string target) : rt_(rt) {
    auto [tx, rx] = make_queue<CallEvent>(128);
    commands_ = tx;
    auto [stop, stop_rx] = StopSignal::create();
    stop_ = std::make_unique<StopSignal::Setter>(std::move(stop));
    thread_ = std::thread([this, launch = std::move(launch), target = std::move(target), tx, rx = std::move(rx),
                           stop_rx = std::move(stop_rx)]() mutable {
      result_ = rt_.block_on(signaling_run_session(std::move(launch), std::move(stop_rx), std::nullopt, tx, rx, nullptr,
                                                   in_process_session_env(rt_, desktop_platform(), target, out, err)));
      out.close();
      err.close();
    });
  }
  ~InProcessSession() {
    if (thread_.joinable()) {
      stop_->set(true);
      thread_.join();
    }
  }
  void command(std::string line) { (void)commands_.blocking_send(CallEvent{ev::Command{std::move(line)}}); }
  // The session's result once it ended.
  std::optional<Status> wait_end(std::chrono::milliseconds limit) {
    if (!out.wait_closed(limit)) return std::nullopt;
    thread_.join();
    return result_;
  }

  Lines out;
  Lines err;

 private:
  Runtime& rt_;
  Sender<CallEvent> commands_;
  std::unique_ptr<StopSignal::Setter> stop_;
  std::thread thread_;
  Status result_;
};

class PasswordSession : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AgentServer>(dir_);
    server_->sign_in_in_process_agent(dir_ / "agent");
    rt_ = Runtime::multi_threaded(4);
  }
  void TearDown() override {
    agent_.reset();
    customer_.reset();
    rt_.reset();
    AgentServer::forget_in_process_agent();
  }

  void start_customer(std::string_view device_password) {
    SessionLaunch launch;
    launch.role = SessionRole::Host;
    launch.fixture = true;
    launch.server = server_->url();
    Device device;
    device.secret = SecretString(ByteView(std::string_view("device-secret-of-this-test-pc")));
    auto verifier = new_password_verifier(ByteView(device_password));
    ASSERT_TRUE(verifier);
    device.password = *verifier;
    launch.device = std::move(device);
    customer_ = std::make_unique<InProcessSession>(*rt_, std::move(launch), "");
    auto session = customer_->out.wait_prefix("SESSION ");
    ASSERT_TRUE(session) << customer_->err.text();
    code_ = session->substr(8, 8);
    customer_id_ = session->substr(17);
  }
  void start_agent(std::string_view typed) {
    SessionLaunch launch;
    launch.role = SessionRole::Join;
    launch.server = server_->url();
    launch.target = code_;
    launch.password = SecretBytes(ByteView(typed));
    agent_ = std::make_unique<InProcessSession>(*rt_, std::move(launch), code_);
  }

  TempDir dir_;
  std::unique_ptr<AgentServer> server_;
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<InProcessSession> customer_;
  std::unique_ptr<InProcessSession> agent_;
  std::string code_;
  std::string customer_id_;
};

TEST_F(PasswordSession, TheRightPasswordAdmitsWithoutAQuestion) {
  start_customer("장치 비밀번호 1");
  start_agent("장치 비밀번호 1");
  auto agent_ready = agent_->out.wait_prefix("READY ", 60s);
  ASSERT_TRUE(agent_ready) << agent_->out.text() << agent_->err.text() << customer_->err.text();
  EXPECT_EQ(*agent_ready, "READY " + customer_id_);
  auto ready = customer_->out.wait_prefix("READY ", 30s);
  ASSERT_TRUE(ready) << customer_->out.text();
  const std::string agent_id = ready->substr(6);
  EXPECT_FALSE(customer_->out.wait_prefix("REQUEST ", 0s)) << "the password path asks nobody";

  // The link comes up: a proven agent's control request would be granted at once; here the
  // customer grants it, which needs the open control channel.
  bool granted = false;
  for (int i = 0; i < 40 && !granted; ++i) {
    customer_->command("control " + agent_id);
    granted = customer_->out.wait_count("GRANTED " + agent_id, 1, 1s);
  }
  ASSERT_TRUE(granted) << customer_->out.text() << customer_->err.text();

  agent_->command("exit");
  auto agent_end = agent_->wait_end(30s);
  ASSERT_TRUE(agent_end);
  EXPECT_TRUE(*agent_end) << agent_end->error().full_text();
  ASSERT_TRUE(customer_->out.wait_prefix("LEFT " + agent_id));
  customer_->command("exit");
  auto customer_end = customer_->wait_end(30s);
  ASSERT_TRUE(customer_end);
  EXPECT_TRUE(*customer_end);
}

TEST_F(PasswordSession, AWrongPasswordEndsTheAgentsSession) {
  start_customer("right one");
  start_agent("wrong one");
  auto end = agent_->wait_end(60s);
  ASSERT_TRUE(end) << agent_->out.text();
  ASSERT_FALSE(*end);
  EXPECT_FALSE(agent_->out.wait_prefix("READY ", 0s));
  EXPECT_FALSE(customer_->out.wait_prefix("READY ", 0s));
  EXPECT_FALSE(customer_->out.wait_prefix("REQUEST ", 0s));
  customer_->command("exit");
  EXPECT_TRUE(customer_->wait_end(30s));
}

}  // namespace
}  // namespace tir::test
