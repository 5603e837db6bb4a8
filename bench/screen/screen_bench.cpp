// The customer side's cost per 1920 × 1080 frame on a private Xvfb: capture (XShm, still-screen
// probes), change detection, I420 conversion and VP8 encoding, through the capture source the
// media step uses, for a still desktop, a scrolling one and full motion. Also the pieces alone:
// the conversion (scalar and AVX2), a whole-screen grab, the encoder.
//
// Each benchmark records every frame's time and reports the median and the 90th percentile in
// milliseconds (counters "median_ms", "p90_ms"); the default time column is the mean.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "platform/monitor_list.h"
#include "platform/screen_capture.h"
#include "screen/picture_diff.h"
#include "screen/screen_source.h"
#include "support/xvfb.h"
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
