// The desktop service with real workers (this build's installed host program) on a private Xvfb,
// reached through the host's console client. The system's services and console session come
// from files (TIR_TEST_SYSTEM): this test process stands for both services.
#include "app/desktop_service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "base/runtime.h"
#include "base/select.h"
#include "console/console_client.h"
#include "console/desktop_pipe.h"
#include "support/child_processes.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/numbered_xvfb.h"

namespace tir {
namespace {

// The children of this process (workers are started by the service inside it).
std::set<pid_t> children() { return testing::child_processes(::getpid()); }

// Opens the service pipe (once it is there) and sends an input request as the first one.
Task<Result<ConsoleExchange>> input_as_first_request() {
  auto ex = co_await asio::this_coro::executor;
  LocalPipe pipe;
  for (int i = 0; i < 300 && !pipe.is_open(); ++i) {
    auto opened = open_local_pipe(ex, kServicePipeName);
    if (opened) pipe = std::move(*opened);
    else co_await SystemClock::instance().sleep_for(std::chrono::milliseconds(10));
  }
  desktop::Request request = desktop::Input{1, nlohmann::json::object({{"type", "up"}})};
  auto outcome = co_await console_exchange(pipe, std::move(request));
  co_return outcome;
}

Task<std::optional<std::monostate>> completion(OneshotReceiver<std::monostate> r) { co_return co_await r.recv(); }

class DesktopServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TIR_RUN_DIR", run_.path().c_str(), 1);
    ::setenv("TIR_TEST_SYSTEM", system_.path().c_str(), 1);
    const std::string me = std::to_string(::getpid()) + " " + std::to_string(::getuid());
    std::ofstream(system_.path() / "services") << "TirnaveloHost " << me << "\nTirnaveloDesktop " << me << "\n";
    set_console("c1");
    before_ = children();
  }
  void TearDown() override {
    source_.reset();
    stop_service();
    ::unsetenv("TIR_RUN_DIR");
    ::unsetenv("TIR_TEST_SYSTEM");
  }
  void set_services(const std::string& host_line) {
    const std::string me = std::to_string(::getpid()) + " " + std::to_string(::getuid());
    std::ofstream(system_.path() / "services.new") << host_line << "TirnaveloDesktop " << me << "\n";
    std::filesystem::rename(system_.path() / "services.new", system_.path() / "services");
  }
  void set_console(const std::string& session) {
    std::ofstream(system_.path() / "console.new") << session << " " << ::getuid() << " " << xvfb_.display() << "\n";
    std::filesystem::rename(system_.path() / "console.new", system_.path() / "console");
  }
  // `adjust` changes the service's environment before it starts.
  void start_service(const std::function<void(DesktopServiceEnv&)>& adjust = {}) {
    auto [setter, stop] = StopSignal::create();
    stop_ = std::move(setter);
    DesktopServiceEnv env;
    env.worker_program = std::string(TIR_BINARY_DIR) + "/apps/desktop/tirnavelohost";
    env.secure_attention = [this](const ConsoleSession& s) -> Status {
      std::lock_guard lk(mu_);
      secure_attention_.push_back(s.id);
      if (!secure_attention_works_) return secure_attention_unavailable(s);
      return {};
    };
    if (adjust) adjust(env);
    service_ = spawn(service_rt_->executor(), run_desktop_service(std::move(stop), std::move(env)));
  }
  void stop_service() {
    if (!service_) return;
    stop_->set(true);
    EXPECT_TRUE(service_.join_blocking());
    service_ = {};
  }
  Result<std::shared_ptr<ConsoleSource>> connect() {
    return host_rt_->block_on(console_connect(ConsoleConnectOptions{}));
  }
  // Sends one input through the console source and waits for its completion.
  bool send_input(nlohmann::json message) {
    auto [tx, rx] = make_oneshot<std::monostate>();
    if (!source_->push_input(std::move(message), source_->screen().generation, std::move(tx))) return false;
    auto done = host_rt_->block_on(completion(std::move(rx)));
    return done.has_value();
  }
  std::set<pid_t> new_children() {
    std::set<pid_t> out;
    for (pid_t p : children())
      if (!before_.contains(p)) out.insert(p);
    return out;
  }

  testing::TempDir run_, system_, x_;
  testing::NumberedXvfb xvfb_{"1920x1080x24", x_.path() / "auth"};
  std::unique_ptr<Runtime> service_rt_ = Runtime::single_threaded();
  std::unique_ptr<Runtime> host_rt_ = Runtime::single_threaded();
  std::optional<StopSignal::Setter> stop_;
  JoinHandle<void> service_;
  std::shared_ptr<ConsoleSource> source_;
  std::set<pid_t> before_;
  std::mutex mu_;
  std::vector<std::string> secure_attention_;
  std::atomic<bool> secure_attention_works_{true};
};

TEST_F(DesktopServiceTest, AHostGetsPicturesAndInputThroughAWorkerOfTheSession) {
  start_service();
  auto connected = connect();
  ASSERT_TRUE(connected) << connected.error().full_text();
  source_ = *connected;
  const auto screen = source_->screen();
  EXPECT_TRUE(screen.active);
  EXPECT_EQ(screen.width, 1920);
  EXPECT_EQ(screen.height, 1080);
  EXPECT_EQ(screen.generation, 1u);
  EXPECT_EQ(source_->console_monitor().id, "CONSOLE-1");
  EXPECT_EQ(new_children().size(), 1u);

  // Input goes through; a secure-attention request reaches the service's sequence and the link
  // stays, whether the sequence works or not.
  EXPECT_TRUE(send_input({{"type", "click"}, {"x", 0.5}, {"y", 0.5}, {"button", "left"}}));
  EXPECT_TRUE(send_input({{"type", "secure-attention"}}));
  secure_attention_works_ = false;
  EXPECT_TRUE(send_input({{"type", "secure-attention"}}));
  {
    std::lock_guard lk(mu_);
    EXPECT_EQ(secure_attention_, (std::vector<std::string>{"c1", "c1"}));
  }
  EXPECT_FALSE(source_->capture_ended());

  // A new console session ends the link; the next connection gets a new worker.
  const auto first_worker = new_children();
  set_console("c2");
  ASSERT_TRUE(testing::eventually([&] { return source_->capture_ended(); }));
  EXPECT_FALSE(source_->screen().active);
  source_.reset();
  ASSERT_TRUE(testing::eventually([&] { return new_children().empty(); }));
  auto again = connect();
  ASSERT_TRUE(again) << again.error().full_text();
  source_ = *again;
  const auto second_worker = new_children();
  EXPECT_EQ(second_worker.size(), 1u);
  EXPECT_NE(second_worker, first_worker);

  // The worker got its own copy of the display's cookie, owner-only.
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(run_.path())) {
    if (!e.path().filename().string().starts_with("xauth.")) continue;
    ++copies;
    EXPECT_EQ(std::filesystem::status(e.path()).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(copies, 1);

  // Stopping the service leaves no worker and no copy.
  stop_service();
  EXPECT_TRUE(new_children().empty());
  for (const auto& e : std::filesystem::directory_iterator(run_.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("xauth."));
  ASSERT_TRUE(testing::eventually([&] { return source_->capture_ended(); }));
}

TEST_F(DesktopServiceTest, AKilledWorkerEndsTheLinkAndTheServiceServesTheNextHost) {
  start_service();
  auto connected = connect();
  ASSERT_TRUE(connected) << connected.error().full_text();
  source_ = *connected;
  const auto workers = new_children();
  ASSERT_EQ(workers.size(), 1u);
  ::kill(*workers.begin(), SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return source_->capture_ended(); }));
  source_.reset();
  auto again = connect();
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_TRUE((*again)->screen().active);
}

TEST_F(DesktopServiceTest, AFirstRequestOtherThanCaptureStartsNoWorker) {
  start_service();
  auto outcome = host_rt_->block_on(input_as_first_request());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), kEarlyEofText);
  EXPECT_TRUE(new_children().empty());
  // The service pipe comes back for the next host.
  auto connected = connect();
  ASSERT_TRUE(connected) << connected.error().full_text();
  source_ = *connected;
}

TEST_F(DesktopServiceTest, NoConsoleSessionMeansNoWorker) {
  std::ofstream(system_.path() / "console", std::ios::trunc).flush();
  start_service();
  auto connected = connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().text(), kEarlyEofText);
  EXPECT_TRUE(new_children().empty());
}

TEST_F(DesktopServiceTest, AHostThatIsNotTheRunningHostServiceGetsNoWorker) {
  struct Case {
    const char* name;
    std::string host_line;
  };
  const std::string pid = std::to_string(::getpid());
  const Case cases[] = {
      {"another process", "TirnaveloHost " + std::to_string(::getppid()) + " " + std::to_string(::getuid()) + "\n"},
      {"another user", "TirnaveloHost " + pid + " " + std::to_string(::getuid() + 1) + "\n"},
      {"unit not running", ""},
  };
  start_service();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_services(c.host_line);
    // The service drops the connection without answering (the host sees it end while reading
    // the reply, or already while writing its request); its pipe comes back for the next host.
    auto connected = connect();
    ASSERT_FALSE(connected);
    const std::string text = connected.error().text();
    EXPECT_TRUE(text == kEarlyEofText || text.ends_with("(os error 32)") || text.ends_with("(os error 104)")) << text;
    EXPECT_TRUE(new_children().empty());
  }
  set_services("TirnaveloHost " + pid + " " + std::to_string(::getuid()) + "\n");
  auto connected = connect();
  ASSERT_TRUE(connected) << connected.error().full_text();
  source_ = *connected;
}

TEST_F(DesktopServiceTest, AStrangerOnTheWorkersPipeEndsTheLinkAndTheWorker) {
  // The per-worker pipe's name is known ahead (fixed random bytes), and the launched program
  // never connects: the stranger is the first client of that pipe.
  const std::filesystem::path idle = x_.path() / "idle-worker";
  std::ofstream(idle) << "#!/bin/sh\nexec sleep 30\n";
  std::filesystem::permissions(idle, std::filesystem::perms::owner_all);
  start_service([&](DesktopServiceEnv& env) {
    env.worker_program = idle;
    env.random = [](std::span<unsigned char> out) -> Status {
      std::fill(out.begin(), out.end(), 0xab);
      return {};
    };
  });
  std::string hex;
  for (int i = 0; i < 16; ++i) hex += "ab";
  const std::filesystem::path worker_socket = run_.path() / ("Tirnavelo.Desktop." + hex);
  auto host = std::async(std::launch::async, [this] { return connect(); });
  int stranger = -1;
  ASSERT_TRUE(testing::eventually([&] {
    if (!std::filesystem::exists(worker_socket)) return false;
    stranger = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    worker_socket.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::connect(stranger, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
    ::close(stranger);
    stranger = -1;
    return false;
  }));
  // The service finds a process other than its worker and ends the link: the host's first
  // exchange ends, the stranger's connection closes and the launched worker is stopped.
  auto connected = host.get();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().text(), kEarlyEofText);
  char byte = 0;
  EXPECT_EQ(::read(stranger, &byte, 1), 0);
  ::close(stranger);
  EXPECT_TRUE(testing::eventually([&] { return new_children().empty(); }));
  EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(run_.path() / "Tirnavelo.Desktop.v1"); }));
}

TEST_F(DesktopServiceTest, AWorkerDyingInsideThePixelBlockIsEarlyEofAtTheHostAndACopyFailureAtTheService) {
  DesktopServiceEnv env;
  env.worker_program = TIR_HALF_FRAME_WORKER;
  auto served = std::async(std::launch::async, [&] { return service_rt_->block_on(desktop_service_session(env)); });
  auto connected = connect();
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().text(), kEarlyEofText);
  const Status ended = served.get();
  ASSERT_FALSE(ended);
  EXPECT_NE(ended.error().full_text().find("every byte copied"), std::string::npos) << ended.error().full_text();
  EXPECT_TRUE(new_children().empty());
}

}  // namespace
}  // namespace tir
