// GUI-thread stall of the window's session logic: a 5 ms probe on the GUI thread records its
// largest lateness while page 4 saves a device password (the key derivation runs as a window job)
// and while an agent signs in (the request, here a 300 ms stand-in, runs as an account job); beside
// it the same derivation run on the GUI thread itself. Reported: the median of the runs' largest
// lateness, in ms (counter "stall_ms"). Run with --benchmark_repetitions=10
// --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/blocking_pool.h"
#include "profile/password.h"
#include "support/ui_logic_fakes.h"
#include "ui/logic/window_logic.h"

namespace tir {
namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kProbe = std::chrono::milliseconds(5);

// The GUI thread: queued calls and a 5 ms probe timer, run on the calling thread.
class GuiLoop {
 public:
  void post(std::function<void()> fn) {
    {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }
  // Runs until `done` holds; returns the largest probe lateness in ms.
  double run(const std::function<bool()>& done) {
    double worst = 0;
    auto due = Steady::now() + kProbe;
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock lk(mu_);
        cv_.wait_until(lk, due, [&] { return !q_.empty(); });
        if (!q_.empty()) {
          fn = std::move(q_.front());
          q_.pop_front();
        }
      }
      if (fn) fn();
      const auto now = Steady::now();
      if (now >= due) {
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - due).count());
        due = now + kProbe;
      }
    }
    return worst;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

Result<Password> real_derivation(ByteView password) { return new_password_verifier(password); }

void BM_StallDuringDevicePasswordSave(benchmark::State& state) {
  BlockingPool pool(4);
  for (auto _ : state) {
    GuiLoop gui;
    PoolWindowJobs jobs(pool, [&gui](std::function<void()> fn) { gui.post(std::move(fn)); });
    test::FakeWindowView view;
    test::FakeWindowDriver driver;
    driver.derive = real_derivation;
    PageHooks pages;
    WindowLogic w(WindowSetup{false, "ws://127.0.0.1:8080", &SystemClock::instance()}, view, driver, jobs, pages);
    w.command(wid::kSettings);
    gui.run([&] { return w.page() == page::kSettings; });
    view.set_text(wid::kNewPassword, "correct horse battery");
    view.set_text(wid::kConfirmPassword, "correct horse battery");
    w.command(wid::kSavePassword);
    state.counters["stall_ms"] = gui.run([&] { return w.session_running(); });
  }
}
BENCHMARK(BM_StallDuringDevicePasswordSave)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_StallDuringSignIn(benchmark::State& state) {
  BlockingPool pool(4);
  for (auto _ : state) {
    GuiLoop gui;
    PoolWindowJobs jobs(pool, [&gui](std::function<void()> fn) { gui.post(std::move(fn)); });
    test::FakeWindowView view;
    test::FakeWindowDriver driver;
    driver.login_expires = 4'000'000'000'000;
    driver.sign_in_delay = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    PageHooks pages;
    WindowLogic w(WindowSetup{false, "ws://127.0.0.1:8080", &SystemClock::instance()}, view, driver, jobs, pages);
    w.show_page(page::kSignIn);
    view.set_text(wid::kEmail, "agent@example.com");
    view.set_text(wid::kSignInPassword, "password");
    w.command(wid::kSignIn);
    // The account job: the request on a pool thread, the announcement back on the GUI thread.
    auto job = std::move(driver.account_jobs.front());
    driver.account_jobs.pop_front();
    std::thread worker([&gui, &job] {
      auto result = job.work();
      gui.post([&job, result = std::make_shared<JobResult>(std::move(result))]() mutable {
        auto sent = std::move(job.slot).send(std::move(*result));
        if (sent) job.announce();
      });
    });
    state.counters["stall_ms"] = gui.run([&] { return w.page() == page::kConnect; });
    worker.join();
  }
}
BENCHMARK(BM_StallDuringSignIn)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The baseline: the derivation on the GUI thread, as the window would do without its job queue.
void BM_StallWithDerivationOnGuiThread(benchmark::State& state) {
  for (auto _ : state) {
    GuiLoop gui;
    bool done = false;
    gui.post([&] {
      const std::string pw = "correct horse battery";
      auto v = real_derivation(ByteView(reinterpret_cast<const unsigned char*>(pw.data()), pw.size()));
      benchmark::DoNotOptimize(v);
      done = true;
    });
    state.counters["stall_ms"] = gui.run([&] { return done; });
  }
}
BENCHMARK(BM_StallWithDerivationOnGuiThread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tir

BENCHMARK_MAIN();
