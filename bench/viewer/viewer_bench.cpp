// The viewer's per-frame work at 1080p: VP8 decode, I420 to RGB conversion and the hand-over of
// the picture to the window (a copy into a 32-bit buffer with the top byte set, as the Qt window
// makes it). Frames come from a real encoder over a scrolling picture.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/clock.h"
#include "screen/picture_diff.h"
#include "screen/vp8_encoder.h"
#include "support/fake_viewer_window.h"
#include "viewer/viewer_run.h"

namespace tir {
namespace {

constexpr std::uint32_t kW = 1920, kH = 1080;

// A window that copies each picture the way the Qt window's hand-over does.
class CopyingWindow final : public testing::FakeViewerWindow {
 public:
  void show_picture(std::uint32_t w, std::uint32_t h, std::span<const std::uint32_t> pixels) override {
    buffer.resize(std::size_t{w} * h);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = pixels[i] | 0xFF000000u;
    ++pictures;
  }
  std::vector<std::uint32_t> buffer;
  std::size_t pictures = 0;
};

std::vector<ReceivedFrame> scrolling_frames(int count) {
  auto enc = Vp8Encoder::create(vp8_config_for(kW, kH, 30, 4'000'000, false));
  std::vector<std::uint32_t> pixels(std::size_t{kW} * kH), previous(pixels.size());
  std::vector<std::uint8_t> y(pixels.size()), u(pixels.size() / 4), v(pixels.size() / 4);
  std::vector<ReceivedFrame> frames;
  for (int n = 0; n < count; ++n) {
    for (std::uint32_t row = 0; row < kH; ++row) {
      for (std::uint32_t col = 0; col < kW; ++col) {
        const std::uint32_t s = row + static_cast<std::uint32_t>(n) * 8;
        pixels[std::size_t{row} * kW + col] = ((s * 7) & 0xFF) << 16 | ((col * 3) & 0xFF) << 8 | ((s ^ col) & 0xFF);
      }
    }
    detect_and_convert(pixels, previous, Planes{y, u, v}, kW, kH, false, nullptr, detected_simd_path());
    auto packets = enc->encode(I420View{y, u, v}, n == 0);
    ReceivedFrame f;
    f.data = std::make_shared<const std::vector<std::uint8_t>>(packets->front().begin(), packets->front().end());
    f.rtp_timestamp = static_cast<std::uint32_t>(n + 1) * 3000;
    f.ssrc = 1;
    frames.push_back(std::move(f));
  }
  return frames;
}

void BM_DecodeConvertHandOver1080p(benchmark::State& state) {
  static const std::vector<ReceivedFrame> frames = scrolling_frames(60);
  ManualClock clock;
  CopyingWindow window;
  window.window_facts.client_width = kW;
  window.window_facts.client_height = kH;
  auto [ftx, frx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  auto [stx, srx] = make_watch(ViewerStatus::none());
  auto [etx, erx] = make_queue<CallEvent>(1024);
  ViewerSessionIo io;
  io.frames = std::move(frx);
  io.status = std::move(srx);
  auto run = std::move(*ViewerRun::create(window, "bench", std::move(io), std::move(etx), clock, [](std::string_view) {}));
  std::size_t i = 0;
  for (auto _ : state) {
    if (i == frames.size()) i = 1;  // loop over the inter frames after the key frame
    (void)ftx.try_send(frames[i++]);
    benchmark::DoNotOptimize(run->step());
    while (erx.try_recv()) {
    }
  }
  state.counters["pictures"] = static_cast<double>(window.pictures);
}
BENCHMARK(BM_DecodeConvertHandOver1080p)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tir

BENCHMARK_MAIN();
