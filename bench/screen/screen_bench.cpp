// The customer side's cost per 1920 × 1080 frame on a private Xvfb: capture (XShm, still-screen
// probes), change detection, I420 conversion and VP8 encoding, through the capture source the
// media step uses, for a still desktop, a scrolling one and full motion. Also the pieces alone:
// the conversion (scalar and AVX2), a whole-screen grab, the encoder.
//
// Each benchmark records every frame's time and reports the median and the 90th percentile in
// milliseconds (counters "median_ms", "p90_ms"); the default time column is the mean.
//
// Two benchmarks run the media step's timing in real time (10 ms ticks, a capture whenever the
// source is due, the next due time from its scheduling): on a still desktop they report the CPU
// seconds per second of this process's capturing thread and of the X server; in full motion
// (another client moving a noise picture every 16 ms) the frames per second that come out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>

#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/monitor_list.h"
#include "platform/screen_capture.h"
#include "screen/picture_diff.h"
#include "screen/screen_source.h"
#include "support/xvfb.h"
#include "bench/support/process_cpu.h"
// Last: the X11 macros.
#include "platform/linux/x11_headers.h"

namespace tir {
namespace {

using Clk = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The X server and a second client that draws the scenes.
struct Desktop {
  testing::Xvfb xvfb{"1920x1080x24"};
  Display* d = XOpenDisplay(nullptr);
  GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
  XImage* noise = nullptr;
  std::vector<std::uint32_t> noise_pixels;
  int frame = 0;

  Desktop() {
    // A desktop-like picture: coloured panels with text-like stripes.
    fill(0, 0, kWidth, kHeight, 0x2B5797);
    for (int i = 0; i < 12; ++i) fill(60 + i * 150, 80 + (i % 3) * 300, 140, 260, 0xF0F0F0 - i * 0x0A0A0A);
    for (int y = 120; y < 1000; y += 18) fill(80, y, 900 + (y % 7) * 40, 9, 0x202020);
    // A picture of noise twice the screen's height, shown at a moving offset for full motion.
    std::mt19937 rng(5);
    noise_pixels.resize(static_cast<std::size_t>(kWidth) * kHeight * 2);
    for (auto& p : noise_pixels) p = rng() & 0xFFFFFF;
    noise = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), 24, ZPixmap, 0, reinterpret_cast<char*>(noise_pixels.data()),
                         kWidth, kHeight * 2, 32, kWidth * 4);
    XSync(d, False);
  }
  ~Desktop() {
    if (noise) {
      noise->data = nullptr;  // the vector owns the pixels
      XDestroyImage(noise);
    }
    if (noise_pixmap != 0) XFreePixmap(d, noise_pixmap);
    XFreeGC(d, gc);
    XCloseDisplay(d);
  }
  void fill(int x, int y, int w, int h, std::uint32_t rgb) {
    XSetForeground(d, gc, rgb);
    XFillRectangle(d, DefaultRootWindow(d), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }
  // A clock and a caret change.
  void tick_clock() {
    ++frame;
    fill(1800, 1050, 100, 20, 0x101010 * static_cast<std::uint32_t>(frame % 15));
    fill(500 + (frame % 2) * 2, 400, 2, 18, frame % 2 ? 0x000000 : 0xF0F0F0);
    XSync(d, False);
  }
  // The whole screen moves up by 7 rows; a new strip appears at the bottom.
  void scroll() {
    ++frame;
    XCopyArea(d, DefaultRootWindow(d), DefaultRootWindow(d), gc, 0, 7, kWidth, kHeight - 7, 0, 0);
    fill(0, kHeight - 7, kWidth, 7, 0x2B5797 + static_cast<std::uint32_t>(frame % 50) * 0x010101);
    fill(80 + (frame * 37) % 800, kHeight - 6, 400, 4, 0x202020);
    XSync(d, False);
  }
  // Every pixel changes, copied inside the server from a picture uploaded once.
  void motion_in_server() {
    if (noise_pixmap == 0) {
      noise_pixmap = XCreatePixmap(d, DefaultRootWindow(d), kWidth, kHeight * 2, 24);
      XPutImage(d, noise_pixmap, gc, noise, 0, 0, 0, 0, kWidth, kHeight * 2);
    }
    ++frame;
    XCopyArea(d, noise_pixmap, DefaultRootWindow(d), gc, 0, (frame * 13) % kHeight, kWidth, kHeight, 0, 0);
    XSync(d, False);
  }
  Pixmap noise_pixmap = 0;
  // Every pixel changes.
  void motion() {
    ++frame;
    XPutImage(d, DefaultRootWindow(d), gc, noise, 0, (frame * 13) % kHeight, 0, 0, kWidth, kHeight);
    XSync(d, False);
  }
};

Desktop& desktop() {
  static Desktop desk;
  return desk;
}

void report(benchmark::State& state, std::vector<double> ms, double bytes = 0, double frames_sent = 0) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
  if (frames_sent > 0) state.counters["kB_per_sent_frame"] = bytes / frames_sent / 1000.0;
  state.counters["sent_share"] = frames_sent / static_cast<double>(ms.size());
}

enum class Scene { Still, Scroll, Motion };

// The capture source of an "auto" viewer on a 1920 × 1080 monitor: 20 fps, 4.5 Mbit/s, VBR,
// refinement allowed. Frames are 50 ms apart on the source's clock.
void BM_CaptureAndEncode(benchmark::State& state) {
  auto& desk = desktop();
  const auto scene = static_cast<Scene>(state.range(0));
  auto monitors = x11_monitor_lister()();
  if (!monitors || monitors->empty()) {
    state.SkipWithError("no monitor");
    return;
  }
  const Monitor m = monitors->front();
  TargetInputs in;
  in.visible_viewers = 1;
  in.monitor_width = m.width;
  in.monitor_height = m.height;
  const EncoderTarget target = compute_encoder_target(in);
  auto made = create_screen_source(EncoderRequest(m.id, target), m, false);
  if (!made) {
    state.SkipWithError("no source");
    return;
  }
  ScreenSource& s = **made;
  auto screen = x11_screen_capture();
  Clock::TimePoint now = Clock::TimePoint{} + 1h;
  // The first frame (a key frame) and, for the still scene, the time to come to rest.
  (void)screen_capture_frame(s, *screen, false, false, s.bitrate, now, false);
  if (scene == Scene::Still) now += 5s;

  std::vector<double> ms;
  double bytes = 0, sent = 0;
  for (auto _ : state) {
    switch (scene) {
      case Scene::Still: break;
      case Scene::Scroll: desk.scroll(); break;
      case Scene::Motion: desk.motion(); break;
    }
    now += 50ms;
    const auto t0 = Clk::now();
    auto out = screen_capture_frame(s, *screen, false, false, s.bitrate, now, false);
    const double t = std::chrono::duration<double, std::milli>(Clk::now() - t0).count();
    if (!out) {
      state.SkipWithError(out.error().full_text().c_str());
      return;
    }
    state.SetIterationTime(t / 1000.0);
    ms.push_back(t);
    if (!out->empty()) {
      ++sent;
      for (const auto& p : *out) bytes += static_cast<double>(p.size());
    }
  }
  report(state, ms, bytes, sent);
}
BENCHMARK(BM_CaptureAndEncode)
    ->ArgName("scene")
    ->Arg(static_cast<int>(Scene::Still))
    ->Arg(static_cast<int>(Scene::Scroll))
    ->Arg(static_cast<int>(Scene::Motion))
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A still desktop where only a clock and a caret change: the usual support session.
void BM_CaptureAndEncodeClock(benchmark::State& state) {
  auto& desk = desktop();
  auto monitors = x11_monitor_lister()();
  const Monitor m = monitors->front();
  auto made = create_screen_source(EncoderRequest(m.id, EncoderTarget{20, 4'500'000, 1, true, false}), m, false);
  ScreenSource& s = **made;
  auto screen = x11_screen_capture();
  Clock::TimePoint now = Clock::TimePoint{} + 1h;
  (void)screen_capture_frame(s, *screen, false, false, s.bitrate, now, false);
  std::vector<double> ms;
  double bytes = 0, sent = 0;
  for (auto _ : state) {
    desk.tick_clock();
    now += 50ms;
    const auto t0 = Clk::now();
    auto out = screen_capture_frame(s, *screen, false, false, s.bitrate, now, false);
    const double t = std::chrono::duration<double, std::milli>(Clk::now() - t0).count();
    state.SetIterationTime(t / 1000.0);
    ms.push_back(t);
    if (out && !out->empty()) {
      ++sent;
      for (const auto& p : *out) bytes += static_cast<double>(p.size());
    }
  }
  report(state, ms, bytes, sent);
}
BENCHMARK(BM_CaptureAndEncodeClock)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU time of this thread (user + system), in seconds.
double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct TimedRun {
  double frames = 0;      // encodes that produced packets
  double captures = 0;    // captures run
  double cpu = 0;         // this thread's CPU seconds
  double server_cpu = 0;  // the X server's CPU seconds
  double wall = 0;        // seconds measured
};

// The media step's timing for one source in real time: a 10 ms tick, a capture when the source
// is due (or at once after a tick that was late), the next due time from the source's
// scheduling. Runs `settle` first, then measures for `measure`.
TimedRun run_media_timing(ScreenSource& s, ScreenCapture& screen, pid_t server, std::chrono::seconds settle,
                          std::chrono::seconds measure) {
  TimedRun run;
  const auto start = Clk::now();
  auto tick = start;
  bool measuring = false;
  double cpu0 = 0, server0 = 0;
  Clk::time_point measure_start;
  for (;;) {
    const auto t = Clk::now();
    if (!measuring && t - start >= settle) {
      measuring = true;
      measure_start = t;
      cpu0 = thread_cpu_seconds();
      server0 = bench::process_cpu_seconds(server);
    }
    if (measuring && t - measure_start >= measure) {
      run.cpu = thread_cpu_seconds() - cpu0;
      run.server_cpu = bench::process_cpu_seconds(server) - server0;
      run.wall = std::chrono::duration<double>(t - measure_start).count();
      return run;
    }
    // The source runs on the steady clock here.
    const Clock::TimePoint now = t;
    if (!s.next_due || *s.next_due <= now) {
      auto out = screen_capture_frame(s, screen, false, false, s.bitrate, now, false);
      screen_schedule_next(s, now, Clk::now() - now, 1);
      if (measuring) {
        ++run.captures;
        if (out && !out->empty()) ++run.frames;
      }
    }
    tick += 10ms;
    if (tick > Clk::now()) {
      std::this_thread::sleep_until(tick);
    } else {
      tick = Clk::now();
    }
  }
}

std::unique_ptr<ScreenSource> source_for(QualityMode mode, Monitor& m) {
  auto monitors = x11_monitor_lister()();
  if (!monitors || monitors->empty()) return nullptr;
  m = monitors->front();
  TargetInputs in;
  in.mode = mode;
  in.visible_viewers = 1;
  in.monitor_width = m.width;
  in.monitor_height = m.height;
  auto made = create_screen_source(EncoderRequest(m.id, compute_encoder_target(in)), m, false);
  return made ? std::move(*made) : nullptr;
}

// A still desktop under the media step's timing for an "auto" viewer: CPU seconds per second,
// measured for 10 s after 3 s to come to rest.
void BM_StillDesktopCpu(benchmark::State& state) {
  auto& desk = desktop();
  Monitor m;
  auto s = source_for(QualityMode::Auto, m);
  if (!s) {
    state.SkipWithError("no source");
    return;
  }
  auto screen = x11_screen_capture();
  TimedRun run;
  for (auto _ : state) run = run_media_timing(*s, *screen, desk.xvfb.pid(), 3s, 10s);
  state.counters["cpu_s_per_s"] = run.cpu / run.wall;
  state.counters["server_cpu_s_per_s"] = run.server_cpu / run.wall;
  state.counters["captures_per_s"] = run.captures / run.wall;
  state.counters["frames_per_s"] = run.frames / run.wall;
}
BENCHMARK(BM_StillDesktopCpu)->Iterations(1)->Unit(benchmark::kSecond);

// Full motion under the media step's timing for an "original" viewer (30 fps, the only mode that
// asks for 30): frames per second that come out, measured for 5 s after 1 s. Another client
// changes the whole screen every 16 ms: a noise picture moving (scene 0, the encoder's worst
// case) or the desktop scrolling by 7 rows (scene 1).
void BM_FullMotionFps(benchmark::State& state) {
  auto& desk = desktop();
  const bool noise = state.range(0) == 0;
  Monitor m;
  auto s = source_for(QualityMode::Original, m);
  if (!s) {
    state.SkipWithError("no source");
    return;
  }
  auto screen = x11_screen_capture();
  std::atomic<bool> stop{false};
  std::thread mover([&] {
    while (!stop) {
      if (noise) {
        desk.motion_in_server();
      } else {
        desk.scroll();
      }
      std::this_thread::sleep_for(16ms);
    }
  });
  TimedRun run;
  for (auto _ : state) run = run_media_timing(*s, *screen, desk.xvfb.pid(), 1s, 5s);
  stop = true;
  mover.join();
  state.counters["frames_per_s"] = run.frames / run.wall;
  state.counters["cpu_s_per_s"] = run.cpu / run.wall;
  state.counters["server_cpu_s_per_s"] = run.server_cpu / run.wall;
  state.counters["fps_target"] = s->fps;
}
BENCHMARK(BM_FullMotionFps)->ArgName("scene")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// The pieces on their own.
void BM_GrabWholeScreen(benchmark::State& state) {
  (void)desktop();
  const bool shm = state.range(0) != 0;
  auto surface = x11_screen_capture(X11CaptureOptions{shm})->create_surface(kWidth, kHeight);
  const Monitor m{"DISPLAY1", kWidth, kHeight, 0, 0, true};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clk::now();
    if (!surface || !(*surface)->grab(m)) {
      state.SkipWithError("grab failed");
      return;
    }
    const double t = std::chrono::duration<double, std::milli>(Clk::now() - t0).count();
    state.SetIterationTime(t / 1000.0);
    ms.push_back(t);
  }
  report(state, ms);
}
BENCHMARK(BM_GrabWholeScreen)->ArgName("shm")->Arg(1)->Arg(0)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ConvertWholePicture(benchmark::State& state) {
  const auto path = static_cast<SimdPath>(state.range(0));
  if (path == SimdPath::Avx2 && detected_simd_path() != SimdPath::Avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  std::vector<std::uint32_t> picture(static_cast<std::size_t>(kWidth) * kHeight), previous(picture.size());
  std::mt19937 rng(3);
  for (auto& p : picture) p = rng() & 0xFFFFFF;
  std::vector<std::uint8_t> y(picture.size()), u(picture.size() / 4), v(picture.size() / 4);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clk::now();
    detect_and_convert(picture, previous, Planes{y, u, v}, kWidth, kHeight, false, nullptr, path);
    const double t = std::chrono::duration<double, std::milli>(Clk::now() - t0).count();
    state.SetIterationTime(t / 1000.0);
    ms.push_back(t);
    benchmark::DoNotOptimize(y.data());
  }
  report(state, ms);
}
BENCHMARK(BM_ConvertWholePicture)
    ->ArgName("avx2")
    ->Arg(static_cast<int>(SimdPath::Scalar))
    ->Arg(static_cast<int>(SimdPath::Avx2))
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tir

BENCHMARK_MAIN();
