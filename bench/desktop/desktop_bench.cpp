// The console link on a private Xvfb: the host's exchange through the desktop service and a real
// worker (this build's installed host program), from the request written to the last pixel byte
// read, free-running and paced at the client's 67 ms, for a 1920 × 1080 screen and for a
// 3840 × 2160 one scaled to 1920 × 1080; and the worker's grab alone, without the transfer.
//
// Each case runs at least 100 exchanges (or grabs) and reports the median in milliseconds
// ("median_ms") and, for exchanges, how many ran per second ("per_second").
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "app/desktop_service.h"
#include "app/desktop_worker.h"
#include "base/runtime.h"
#include "console/desktop_pipe.h"
#include "platform/monitor_list.h"
#include "platform/screen_capture.h"
#include "support/numbered_xvfb.h"
#include "support/temp_dir.h"

namespace tir {
namespace {

using Clk = std::chrono::steady_clock;
constexpr int kRounds = 120;

double median_ms(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A desktop service with its X server, files for the system, and a connected host pipe.
struct Console {
  testing::TempDir run, system, x;
  testing::NumberedXvfb xvfb;
  std::unique_ptr<Runtime> service_rt = Runtime::single_threaded();
  std::unique_ptr<Runtime> host_rt = Runtime::single_threaded();
  std::optional<StopSignal::Setter> stop;
  JoinHandle<void> service;
  LocalPipe pipe;

  explicit Console(const std::string& screen) : xvfb(screen, x.path() / "auth") {
    ::setenv("TIR_RUN_DIR", run.path().c_str(), 1);
    ::setenv("TIR_TEST_SYSTEM", system.path().c_str(), 1);
    const std::string me = std::to_string(::getpid()) + " " + std::to_string(::getuid());
    std::ofstream(system.path() / "services") << "TirnaveloHost " << me << "\nTirnaveloDesktop " << me << "\n";
    std::ofstream(system.path() / "console") << "c1 " << ::getuid() << " " << xvfb.display() << "\n";
    auto [setter, rx] = StopSignal::create();
    stop = std::move(setter);
    DesktopServiceEnv env;
    env.worker_program = std::string(TIR_BINARY_DIR) + "/apps/desktop/tirnavelohost";
    service = spawn(service_rt->executor(), run_desktop_service(std::move(rx), std::move(env)));
    for (int i = 0; i < 500 && !pipe.is_open(); ++i) {
      if (auto opened = open_local_pipe(host_rt->executor(), kServicePipeName)) pipe = std::move(*opened);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Console() {
    pipe.close();
    stop->set(true);
    (void)service.join_blocking();
  }
  Result<ConsoleExchange> capture() { return host_rt->block_on(console_exchange(pipe, desktop::Capture{})); }
};

void run_exchanges(benchmark::State& state, const std::string& screen, bool paced) {
  for (auto _ : state) {
    Console console(screen);
    if (!console.capture()) {
      state.SkipWithError("no first picture");
      return;
    }
    std::vector<double> times;
    const auto start = Clk::now();
    auto next = start;
    for (int i = 0; i < kRounds; ++i) {
      if (paced) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(67);
        while (next < Clk::now()) next += std::chrono::milliseconds(67);
      }
      const auto t = Clk::now();
      auto r = console.capture();
      if (!r) {
        state.SkipWithError("an exchange failed");
        return;
      }
      times.push_back(std::chrono::duration<double, std::milli>(Clk::now() - t).count());
    }
    const double seconds = std::chrono::duration<double>(Clk::now() - start).count();
    state.counters["median_ms"] = median_ms(times);
    state.counters["per_second"] = kRounds / seconds;
  }
}

void BM_Exchange1080FreeRunning(benchmark::State& s) { run_exchanges(s, "1920x1080x24", false); }
void BM_Exchange1080Paced67ms(benchmark::State& s) { run_exchanges(s, "1920x1080x24", true); }
void BM_Exchange2160ScaledFreeRunning(benchmark::State& s) { run_exchanges(s, "3840x2160x24", false); }
void BM_Exchange2160ScaledPaced67ms(benchmark::State& s) { run_exchanges(s, "3840x2160x24", true); }

// The worker's grab of the primary monitor into its picture, as the worker does it.
void run_grabs(benchmark::State& state, const std::string& screen) {
  for (auto _ : state) {
    testing::TempDir x;
    testing::NumberedXvfb xvfb(screen, x.path() / "auth");
    ::setenv("XAUTHORITY", (x.path() / "auth").c_str(), 1);
    auto monitors = x11_monitor_lister()();
    if (!monitors || monitors->empty()) {
      state.SkipWithError("no monitor");
      return;
    }
    const Monitor m = monitors->front();
    const auto [w, h] = worker_picture_size(m.width, m.height);
    auto capture = x11_screen_capture();
    auto surface = capture->create_surface(w, h);
    if (!surface) {
      state.SkipWithError("no surface");
      return;
    }
    std::vector<double> times;
    for (int i = 0; i < kRounds; ++i) {
      const auto t = Clk::now();
      if (!capture->monitor_unchanged(m) || !(*surface)->grab(m)) {
        state.SkipWithError("grab failed");
        return;
      }
      times.push_back(std::chrono::duration<double, std::milli>(Clk::now() - t).count());
    }
    state.counters["median_ms"] = median_ms(times);
    ::unsetenv("XAUTHORITY");
  }
}

void BM_WorkerGrab1080(benchmark::State& s) { run_grabs(s, "1920x1080x24"); }
void BM_WorkerGrab2160Scaled(benchmark::State& s) { run_grabs(s, "3840x2160x24"); }

BENCHMARK(BM_Exchange1080FreeRunning)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exchange1080Paced67ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exchange2160ScaledFreeRunning)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exchange2160ScaledPaced67ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerGrab1080)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerGrab2160Scaled)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tir

BENCHMARK_MAIN();
