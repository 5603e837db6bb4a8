// The service host against a fake service manager: which service runs, the status reports, and
// which control codes reach the body.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/service_host.h"
#include "async_harness.h"
#include "fake_service_manager.h"
#include "support/temp_dir.h"

namespace tir {
namespace {

using boot_test::eventually;
using boot_test::FakeServiceManager;

// A body that notes its runs, lends the test a clone of its stop receiver, and ends on the stop.
struct BodyProbe {
  std::mutex mu;
  std::optional<StopSignal::Receiver> rx;
  std::atomic<int> runs{0};
  std::atomic<bool> ended{false};
  // When set, the body blocks on it before it first looks at the stop signal.
  std::shared_future<void> gate;

  static Task<void> body(BodyProbe* p, StopSignal::Receiver stop) {
    ++p->runs;
    {
      std::lock_guard lk(p->mu);
      p->rx = stop.clone();
    }
    if (p->gate.valid()) p->gate.wait();
    while (!stop.read()) {
      auto changed = co_await stop.changed();
      if (!changed) break;
    }
    p->ended = true;
  }
  ServiceBody as_body() {
    return [this](StopSignal::Receiver stop, Runtime&) { return body(this, std::move(stop)); };
  }
  bool stop_changed() {
    std::lock_guard lk(mu);
    return rx && rx->has_changed();
  }
};

ServiceStatus running() {
  ServiceStatus s;
  s.service_type = 0x10;
  s.current_state = 4;
  s.controls_accepted = 5;
  return s;
}
ServiceStatus stopped(std::uint32_t exit_code = 0) {
  ServiceStatus s;
  s.service_type = 0x10;
  s.current_state = 1;
  s.win32_exit_code = exit_code;
  return s;
}

class ServiceHostTest : public ::testing::Test {
 protected:
  ServiceHostConfig config(std::vector<std::string> args = {"--boot-service"}) {
    ServiceHostConfig c;
    c.manager = manager_.get();
    c.args = std::move(args);
    c.boot_body = boot_.as_body();
    c.desktop_body = desktop_.as_body();
    return c;
  }
  // Runs the dispatcher on a thread of its own (it blocks for the service's life).
  void dispatch(ServiceHostConfig c, std::string_view name = kBootServiceName) {
    host_ = std::make_unique<ServiceHost>(std::move(c));
    result_ = std::async(std::launch::async, [this, name] { return host_->run_dispatcher(name); });
  }
  Status finish() {
    EXPECT_EQ(result_.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    return result_.get();
  }

  std::unique_ptr<FakeServiceManager> manager_ = std::make_unique<FakeServiceManager>();
  BodyProbe boot_, desktop_;
  std::unique_ptr<ServiceHost> host_;
  std::future<Status> result_;
};

TEST_F(ServiceHostTest, StopAndShutdownEndTheService) {
  for (ServiceControl code : {ServiceControl::Stop, ServiceControl::Shutdown}) {
    SCOPED_TRACE(static_cast<int>(code));
    manager_ = std::make_unique<FakeServiceManager>();
    boot_.ended = false;
    boot_.runs = 0;
    dispatch(config());
    ASSERT_TRUE(manager_->wait_reports(1));
    EXPECT_EQ(manager_->reports(), std::vector<ServiceStatus>{running()});
    ASSERT_TRUE(eventually([&] { return boot_.runs > 0; }));
    EXPECT_TRUE(manager_->control(code));
    EXPECT_TRUE(finish());
    EXPECT_TRUE(boot_.ended);
    EXPECT_EQ(manager_->reports(), (std::vector<ServiceStatus>{running(), stopped()}));
    EXPECT_EQ(manager_->registered(), std::vector<std::string>{"TirnaveloHost"});
  }
}

TEST_F(ServiceHostTest, OtherControlCodesHaveNoEffect) {
  dispatch(config());
  ASSERT_TRUE(manager_->wait_reports(1));
  ASSERT_TRUE(eventually([&] { return boot_.runs == 1; }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(boot_.mu);
    return boot_.rx.has_value();
  }));
  for (ServiceControl code : {ServiceControl::Interrogate, ServiceControl::Pause, ServiceControl::Continue,
                              ServiceControl::ParamChange}) {
    manager_->control(code);
    EXPECT_FALSE(boot_.stop_changed()) << static_cast<int>(code);
  }
  EXPECT_FALSE(boot_.ended);
  EXPECT_EQ(manager_->reports().size(), 1u);
  manager_->control(ServiceControl::Stop);
  EXPECT_TRUE(finish());
}

TEST_F(ServiceHostTest, TwoStopsEndTheServiceOnce) {
  dispatch(config());
  ASSERT_TRUE(manager_->wait_reports(1));
  manager_->control(ServiceControl::Stop);
  manager_->control(ServiceControl::Stop);
  EXPECT_TRUE(finish());
  // A late request after the end changes nothing either.
  manager_->control(ServiceControl::Shutdown);
  EXPECT_EQ(manager_->reports(), (std::vector<ServiceStatus>{running(), stopped()}));
  EXPECT_EQ(boot_.runs, 1);
}

TEST_F(ServiceHostTest, StopBeforeTheBodyFirstWaitsIsNotLost) {
  std::promise<void> open;
  boot_.gate = open.get_future().share();
  dispatch(config());
  ASSERT_TRUE(manager_->wait_reports(1));
  ASSERT_TRUE(eventually([&] { return boot_.runs == 1; }));
  manager_->control(ServiceControl::Stop);
  open.set_value();
  EXPECT_TRUE(finish());
  EXPECT_TRUE(boot_.ended);
}

TEST_F(ServiceHostTest, RuntimeThatCannotBeBuiltReportsStoppedWithCode8) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "null");
    manager_ = std::make_unique<FakeServiceManager>();
    auto c = config();
    c.build_runtime = [throws]() -> std::unique_ptr<Runtime> {
      if (throws) throw std::runtime_error("no threads");
      return nullptr;
    };
    dispatch(std::move(c));
    EXPECT_TRUE(finish());
    ServiceStatus failed = stopped(8);
    failed.controls_accepted = 0;
    EXPECT_EQ(manager_->reports(), std::vector<ServiceStatus>{failed});
    EXPECT_EQ(boot_.runs, 0);
  }
}

TEST_F(ServiceHostTest, NotStartedByTheManager) {
  manager_->from_manager = false;
  dispatch(config());
  Status st = finish();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Windows 서비스 관리자에서 시작해야 합니다.");
  EXPECT_TRUE(manager_->registered().empty());
  EXPECT_TRUE(manager_->reports().empty());
}

TEST_F(ServiceHostTest, TheCommandLineChoosesTheServiceNotTheStartParameters) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> parameters;
    const char* registered;
    bool desktop;
  };
  const Case cases[] = {
      {{"--boot-service"}, {"--desktop-service"}, "TirnaveloHost", false},
      {{"--desktop-service"}, {"--boot-service"}, "TirnaveloDesktop", true},
      {{"--desktop-service", "extra"}, {}, "TirnaveloDesktop", true},
      {{}, {}, "TirnaveloHost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered);
    manager_ = std::make_unique<FakeServiceManager>();
    manager_->extra_parameters = c.parameters;
    boot_.runs = 0;
    desktop_.runs = 0;
    dispatch(config(c.args), c.desktop ? kDesktopServiceName : kBootServiceName);
    ASSERT_TRUE(manager_->wait_reports(1));
    BodyProbe& ran = c.desktop ? desktop_ : boot_;
    ASSERT_TRUE(eventually([&] { return ran.runs == 1; }));
    manager_->control(ServiceControl::Stop);
    EXPECT_TRUE(finish());
    EXPECT_EQ(manager_->registered(), std::vector<std::string>{c.registered});
    EXPECT_EQ((c.desktop ? boot_ : desktop_).runs, 0);
  }
}

TEST_F(ServiceHostTest, ASecondServiceMainReturnsAtOnce) {
  dispatch(config());
  ASSERT_TRUE(manager_->wait_reports(1));
  host_->service_main({"TirnaveloHost"});
  EXPECT_EQ(manager_->registered().size(), 1u);
  EXPECT_EQ(manager_->reports().size(), 1u);
  manager_->control(ServiceControl::Stop);
  EXPECT_TRUE(finish());
  EXPECT_EQ(boot_.runs, 1);
}

TEST_F(ServiceHostTest, DesktopServiceWithoutABodyRunsTheProgramsUntilItsStop) {
  // The program's desktop service keeps its sockets in a folder of the test's.
  testing::TempDir run;
  ::setenv("TIR_RUN_DIR", run.path().c_str(), 1);
  auto c = config({"--desktop-service"});
  c.desktop_body = nullptr;
  dispatch(std::move(c), kDesktopServiceName);
  ASSERT_TRUE(manager_->wait_reports(1));
  manager_->control(ServiceControl::Stop);
  EXPECT_TRUE(finish());
  EXPECT_EQ(manager_->reports(), (std::vector<ServiceStatus>{running(), stopped()}));
  ::unsetenv("TIR_RUN_DIR");
}

}  // namespace
}  // namespace tir
