// What one input event costs the session on a private 1920 × 1080 Xvfb: the injector's decision
// (is the display unchanged, which client window is under the point or has the keyboard, is it
// protected) and the hand-over of the output to the injector's thread. The X output itself
// happens on that thread and is not part of the figure.
//
// Another process shows 40 managed windows (WM_STATE, a WM_CLASS, another process's client), one
// of them with the keyboard, so every question walks the whole way to "not protected".
//
// Each benchmark records every event's time and reports the median and the 90th percentile in
// microseconds (counters "median_us", "p90_us").
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/input_injector.h"
#include "platform/monitor_list.h"
#include "support/xvfb.h"
// Last: the X11 macros.
#include "platform/linux/x11_headers.h"

namespace tir {
namespace {

using Clk = std::chrono::steady_clock;

// The X server and a client process with a desktop of windows.
struct Desktop {
  testing::Xvfb xvfb{"1920x1080x24"};
  pid_t client = -1;
  Monitor monitor;
  std::shared_ptr<InputInjector> injector;

  Desktop() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    client = ::fork();
    if (client == 0) {
      ::close(ready[0]);
      Display* d = XOpenDisplay(nullptr);
      if (!d) ::_exit(1);
      const Atom state = XInternAtom(d, "WM_STATE", False);
      Window last = None;
      for (int i = 0; i < 40; ++i) {
        const int x = (i % 8) * 230, y = (i / 8) * 200;
        last = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 300, 260, 0, 0, 0xC0C0C0);
        long value[2] = {NormalState, None};
        XChangeProperty(d, last, state, state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(value), 2);
        XClassHint hint{};
        char name[] = "bench", cls[] = "Bench";
        hint.res_name = name;
        hint.res_class = cls;
        XSetClassHint(d, last, &hint);
        XMapWindow(d, last);
      }
      XSync(d, False);
      XSetInputFocus(d, last, RevertToParent, CurrentTime);
      XSync(d, False);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    auto listed = x11_monitor_lister()();
    if (listed && !listed->empty()) monitor = listed->front();
    injector = x11_input_injector();
  }
  ~Desktop() {
    injector.reset();
    if (client > 0) {
      ::kill(client, SIGKILL);
      ::waitpid(client, nullptr, 0);
    }
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void report(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p90_us"] = us[us.size() * 9 / 10];
}

template <class Make>
void run(benchmark::State& state, Make make) {
  Desktop& d = desktop();
  if (!d.injector || d.monitor.width == 0) {
    state.SkipWithError("no desktop");
    return;
  }
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    const InputEvent event = make(i++);
    const auto start = Clk::now();
    benchmark::DoNotOptimize(d.injector->apply(event, d.monitor));
    us.push_back(std::chrono::duration<double, std::micro>(Clk::now() - start).count());
  }
  report(state, us);
}

// A pointer move over a managed window of another process.
void BM_MoveOverAWindow(benchmark::State& state) {
  run(state, [](int i) { return InputEvent(MoveEvent{{0.1 + (i % 50) * 0.01, 0.3}}); });
}
BENCHMARK(BM_MoveOverAWindow)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// A click (the window under the point, then press and release handed over).
void BM_ClickOnAWindow(benchmark::State& state) {
  run(state, [](int i) { return InputEvent(ClickEvent{MouseButton::Left, {0.2 + (i % 50) * 0.01, 0.5}}); });
}
BENCHMARK(BM_ClickOnAWindow)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// A key for the window with the keyboard (the input focus, resolved to its client).
void BM_KeyToTheForeground(benchmark::State& state) {
  run(state, [](int) { return InputEvent(KeyEvent{39, "ArrowRight"}); });
}
BENCHMARK(BM_KeyToTheForeground)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The display check alone (the monitor list read anew and compared).
void BM_MonitorCheck(benchmark::State& state) {
  Desktop& d = desktop();
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clk::now();
    benchmark::DoNotOptimize(d.injector->monitor_unchanged(d.monitor));
    us.push_back(std::chrono::duration<double, std::micro>(Clk::now() - start).count());
  }
  report(state, us);
}
BENCHMARK(BM_MonitorCheck)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tir

BENCHMARK_MAIN();
