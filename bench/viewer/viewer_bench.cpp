// The viewer's per-frame work at 1080p: VP8 decode, I420 to RGB conversion and the hand-over of
// the picture to the window. Frames come from a real encoder over a scrolling picture.
//
// The parts are measured alone (decode; conversion, scalar and AVX2) and together, with the two
// hand-overs: the window that copies each picture into its own buffer with the top byte set, and
// the window that keeps a reference to the viewer's buffer (what the Qt window does).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include "base/clock.h"
#include "screen/picture_diff.h"
#include "screen/viewer_decoder.h"
#include "screen/vp8_encoder.h"
#include "support/fake_viewer_window.h"
#include "viewer/viewer_run.h"

namespace tir {
namespace {

constexpr std::uint32_t kW = 1920, kH = 1080;

// A window that copies each picture into its own buffer with the top byte set.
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

// A window that keeps the viewer's buffer: the picture waiting and the picture painted, as the Qt
// window's latest-wins hand-over does (painting itself is not measured here).
class SharingWindow final : public testing::FakeViewerWindow {
 public:
  std::uint32_t picture_top_bits() const override { return 0xFF000000u; }
  void show_shared_picture(std::uint32_t, std::uint32_t,
                           std::shared_ptr<const std::vector<std::uint32_t>> pixels) override {
    painted = std::exchange(waiting, std::move(pixels));
    ++pictures;
  }
  std::shared_ptr<const std::vector<std::uint32_t>> waiting, painted;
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

const std::vector<ReceivedFrame>& frames() {
  static const std::vector<ReceivedFrame> f = scrolling_frames(60);
  return f;
}

// The frames in a loop: the key frame once, then the inter frames over and over.
const ReceivedFrame& frame_at(std::size_t& i) {
  if (i == frames().size()) i = 1;
  return frames()[i++];
}

// libvpx alone with `threads` decoder threads (0: no configuration, as the viewer creates it).
// The stream has one token partition, as the encoder makes it.
void BM_Vp8Decode1080p(benchmark::State& state) {
  vpx_codec_ctx_t ctx{};
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = static_cast<unsigned>(state.range(0));
  if (vpx_codec_dec_init(&ctx, vpx_codec_vp8_dx(), state.range(0) ? &cfg : nullptr, 0) != VPX_CODEC_OK) {
    state.SkipWithError("vpx_codec_dec_init");
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    const ReceivedFrame& f = frame_at(i);
    vpx_codec_decode(&ctx, f.data->data(), static_cast<unsigned>(f.data->size()), nullptr, 0);
    vpx_codec_iter_t iter = nullptr;
    while (vpx_image_t* img = vpx_codec_get_frame(&ctx, &iter)) benchmark::DoNotOptimize(img);
  }
  vpx_codec_destroy(&ctx);
}
BENCHMARK(BM_Vp8Decode1080p)->Arg(0)->Arg(4)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_I420ToRgb1080p(benchmark::State& state) {
  const auto path = static_cast<SimdPath>(state.range(0));
  if (path == SimdPath::Avx2 && detected_simd_path() != SimdPath::Avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  std::mt19937 rng(7);
  std::vector<std::uint8_t> y(std::size_t{kW} * kH), u(y.size() / 4), v(y.size() / 4);
  for (auto* plane : {&y, &u, &v}) {
    for (auto& b : *plane) b = static_cast<std::uint8_t>(rng());
  }
  std::vector<std::uint32_t> out(y.size());
  for (auto _ : state) {
    i420_to_rgb(y.data(), kW, u.data(), kW / 2, v.data(), kW / 2, kW, kH, out.data(), path, 0xFF000000u);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_I420ToRgb1080p)
    ->Arg(static_cast<int>(SimdPath::Scalar))
    ->Arg(static_cast<int>(SimdPath::Avx2))
    ->Unit(benchmark::kMillisecond);

// The run loop's step: decode, convert, hand over. `Window` chooses the hand-over.
template <class Window>
void decode_convert_hand_over(benchmark::State& state) {
  ManualClock clock;
  Window window;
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
    (void)ftx.try_send(frame_at(i));
    benchmark::DoNotOptimize(run->step());
    while (erx.try_recv()) {
    }
  }
  state.counters["pictures"] = static_cast<double>(window.pictures);
}

void BM_DecodeConvertHandOver1080p(benchmark::State& state) { decode_convert_hand_over<SharingWindow>(state); }
BENCHMARK(BM_DecodeConvertHandOver1080p)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_DecodeConvertCopyingHandOver1080p(benchmark::State& state) { decode_convert_hand_over<CopyingWindow>(state); }
BENCHMARK(BM_DecodeConvertCopyingHandOver1080p)->Iterations(300)->Unit(benchmark::kMillisecond);

// The same work as the earlier viewer did it: the scalar conversion into the decoder's buffer (top
// byte 0), then a copy into the window's buffer with the top byte set.
void BM_DecodeScalarConvertCopy1080p(benchmark::State& state) {
  ManualClock clock;
  auto decoder = std::move(*ViewerDecoder::create(nullptr, [](std::string_view) {}, clock,
                                                  {.convert = true, .top_bits = 0, .simd = SimdPath::Scalar}));
  CopyingWindow window;
  std::size_t i = 0;
  for (auto _ : state) {
    decoder->begin_batch(1);
    (void)decoder->take(frame_at(i));
    if (decoder->end_batch()) {
      const RgbPicture& pic = decoder->picture();
      window.show_picture(pic.width, pic.height, pic.pixels());
    }
  }
  state.counters["pictures"] = static_cast<double>(window.pictures);
}
BENCHMARK(BM_DecodeScalarConvertCopy1080p)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tir

BENCHMARK_MAIN();
