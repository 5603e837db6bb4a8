// Runs the session driver on a real runtime against the test server, with a manual clock and the
// session-control double, and gives the test the handles to script both ends.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/stop_signal.h"
#include "base/runtime.h"
#include "fake_call.h"
#include "signaling/session_driver.h"
#include "support/eventually.h"
#include "test_server.h"

namespace tir::test {

using tir::testing::eventually;

// A temporary profile and key folder for the test, set through the environment.
class ProfileDir {
 public:
  ProfileDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tir-signaling-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
    std::filesystem::create_directories(root_ / "profile");
    std::filesystem::create_directories(root_ / "keys");
    ::setenv("TIR_PROFILE_DIR", (root_ / "profile").c_str(), 1);
    ::setenv("TIR_USER_KEY_DIR", (root_ / "keys").c_str(), 1);
  }
  ~ProfileDir() {
    ::unsetenv("TIR_PROFILE_DIR");
    ::unsetenv("TIR_USER_KEY_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

class SessionHarness {
 public:
  explicit SessionHarness(int workers = 2)
      : runtime_(Runtime::multi_threaded(workers)), log_(std::make_shared<CallLog>()) {
    ::signal(SIGPIPE, SIG_IGN);
    auto [tx, rx] = make_queue<CallEvent>(128);
    commands_ = std::move(tx);
    command_rx_ = std::move(rx);
    auto [setter, receiver] = StopSignal::create();
    stop_setter_.emplace(std::move(setter));
    stop_rx_.emplace(std::move(receiver));
  }
  ~SessionHarness() {
    if (session_ && !session_.is_finished()) {
      stop();
      if (!eventually([&] { return session_.is_finished(); }, 5s)) session_.abort();
    }
    runtime_->shutdown();
  }

  // Configures every call state the driver creates (runs on the session's task).
  std::function<void(FakeCall&)> setup;
  // Fails call_state_new with this error when set.
  std::optional<Error> create_error;

  ManualClock& clock() { return clock_; }
  CallLog& log() { return *log_; }
  Runtime& runtime() { return *runtime_; }
  Sender<CallEvent>& commands() { return commands_; }

  SessionEnv env() {
    SessionEnv env;
    env.clock = &clock_;
    env.write_clock = write_clock ? write_clock : &SystemClock::instance();
    env.blocking = &runtime_->blocking_pool();
    env.computer_name = [this] { return computer_name; };
    env.write_stdout = [this](std::string_view text) {
      std::lock_guard lk(out_mu_);
      stdout_ += text;
    };
    env.call_state_new = [this](CallStateInit init) -> Result<std::unique_ptr<SessionControl>> {
      if (create_error) return std::unexpected(*create_error);
      auto call = std::make_unique<FakeCall>(log_);
      {
        std::lock_guard lk(log_->mu);
        log_->init_host = init.is_host;
        log_->init_fixture = init.fixture;
        log_->init_has_view = init.has_view;
        log_->init_console_bound = init.console_bound;
        log_->server = init.server;
        log_->operator_name = init.operator_name;
        log_->has_publisher = init.has_view;
        log_->publisher_number = init.status_number;
        log_->clipboard_off = init.clipboard_off;
        log_->has_verifier = init.credentials.verifier.has_value();
        log_->password_size = init.credentials.password.size();
        log_->has_saved_password = init.saved_password.has_value();
        log_->remember = init.remember_password;
      }
      call->state.host = init.is_host;
      call->state.console_bound = init.console_bound;
      call->state.fixture = init.fixture;
      call->state.has_view = init.has_view;
      call->state.clipboard_off = init.clipboard_off;
      call->signals = std::move(init.signals);
      call->events = std::move(init.events);
      call->frames = std::move(init.frames);
      if (!init.is_host) call->viewer = init.viewer_status;
      if (setup) setup(*call);
      log_->created = true;
      return std::unique_ptr<SessionControl>(std::move(call));
    };
    return env;
  }

  void start(SessionLaunch launch, std::optional<StatusPublisher> publisher = std::nullopt,
             const ViewerEventSender* viewer = nullptr) {
    session_ = spawn(runtime_->executor(),
                     signaling_run_session(std::move(launch), std::move(*stop_rx_), std::move(publisher),
                                           commands_, command_rx_, viewer, env()));
    stop_rx_.reset();
  }

  // Runs a whole session and returns its result.
  Status run(SessionLaunch launch) {
    start(std::move(launch));
    return result();
  }

  // The session's result (fails the test when it does not end within the real-time bound).
  Status result(std::chrono::milliseconds timeout = 15s) {
    if (!eventually([&] { return session_.is_finished(); }, timeout)) {
      ADD_FAILURE() << "the session did not end";
      session_.abort();
    }
    auto r = session_.join_blocking();
    if (!r) return fail("aborted");
    return *r;
  }
  bool finished() const { return session_.is_finished(); }

  void stop() { stop_setter_->set(true); }

  // Advances the clock and waits until the loop has run a whole housekeeping tick after it: the
  // tick itself and the liveness decision that ends it (which a test reads next).
  void advance(Clock::Duration d) {
    const int ticks = log_->ticks.load();
    const int checks = log_->liveness_checks.load();
    clock_.advance(d);
    EXPECT_TRUE(eventually([&] {
      return (log_->ticks.load() > ticks && log_->liveness_checks.load() > checks) || session_.is_finished();
    })) << "no housekeeping tick after advancing the clock";
  }
  // Waits until the loop is running (its first housekeeping tick has ended, so the silence is
  // counted from then) or the session ended.
  bool wait_running() {
    return eventually([&] { return log_->liveness_checks.load() > 0 || session_.is_finished(); });
  }
  // Waits until session control has seen `n` server messages.
  bool wait_signals(std::size_t n) {
    return eventually([&] { return log_->signal_count() >= n; });
  }

  std::string stdout_text() {
    std::lock_guard lk(out_mu_);
    return stdout_;
  }

  std::optional<std::string> computer_name = "TESTPC";
  // The writer's deadline clock (real time unless a test moves it itself).
  Clock* write_clock = nullptr;

 private:
  std::unique_ptr<Runtime> runtime_;
  ManualClock clock_;
  std::shared_ptr<CallLog> log_;
  Sender<CallEvent> commands_;
  Receiver<CallEvent> command_rx_;
  std::optional<StopSignal::Setter> stop_setter_;
  std::optional<StopSignal::Receiver> stop_rx_;
  JoinHandle<Status> session_;
  std::mutex out_mu_;
  std::string stdout_;
};

inline SessionLaunch host_launch(const std::string& server) {
  SessionLaunch l;
  l.server = server;
  l.role = SessionRole::Host;
  return l;
}

inline SessionLaunch join_launch(const std::string& server, const std::string& target) {
  SessionLaunch l;
  l.server = server;
  l.role = SessionRole::Join;
  l.target = target;
  return l;
}

}  // namespace tir::test
