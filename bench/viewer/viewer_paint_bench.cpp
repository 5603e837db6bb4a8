// Painting one 1080p picture the way the Qt viewer window does, into an RGB32 image standing in
// for the window's backing store: wrapped without a copy and drawn one to one, or scaled smoothly
// into a smaller client area; and as the window painted before (the whole area filled black, then
// the picture drawn with smoothing asked for even at one to one).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <QImage>
#include <QPainter>

namespace {

constexpr int kW = 1920, kH = 1080;

enum Mode : int { kOneToOne, kScaled, kFillThenSmooth };

void BM_PaintPicture1080p(benchmark::State& state) {
  const auto mode = static_cast<Mode>(state.range(0));
  std::vector<std::uint32_t> pixels(std::size_t{kW} * kH);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
  const QImage picture(reinterpret_cast<const uchar*>(pixels.data()), kW, kH, kW * 4, QImage::Format_RGB32);
  QImage surface(kW, kH, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&surface);
    switch (mode) {
      case kOneToOne:
        p.drawImage(QPoint(0, 0), picture);
        break;
      case kScaled:
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRect(0, 0, 1600, 900), picture);
        break;
      case kFillThenSmooth:
        p.fillRect(surface.rect(), Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QRect(0, 0, kW, kH), picture);
        break;
    }
    p.end();
    benchmark::DoNotOptimize(surface.constBits());
  }
}
BENCHMARK(BM_PaintPicture1080p)->Arg(kOneToOne)->Arg(kScaled)->Arg(kFillThenSmooth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
