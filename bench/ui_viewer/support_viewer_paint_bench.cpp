// Painting one 1920 x 1080 picture in the support-mode viewer window at its 1280 x 720 start
// size: a new picture is handed over and the window repaints at once (present to painted), at fit
// (box-filtered shrink, then a one-to-one copy) and at 100 % (a one-to-one copy of the part shown).
// Two buffers alternate so every paint sees a new picture. Also present to painted through the
// window's queued path (hand-over, queued repaint, the event loop until the canvas has painted).
// Offscreen Qt unless QT_QPA_PLATFORM names another platform (xcb on Xvfb). Report: the median
// of the repetitions.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "ui/viewer/support_viewer_window.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QThread>

namespace {

using namespace tir;

// A support-mode viewer window opened at its start size and settled, at fit (`zoom` 0) or at
// 100 %, and two 1920 x 1080 pictures that differ in every pixel.
struct PaintBench {
  explicit PaintBench(std::int64_t zoom) {
    window.open("bench", 1280, 720);
    for (int k = 0; k < 5; ++k) {
      QCoreApplication::processEvents();
      QThread::msleep(50);
    }
    window.command(zoom == 0 ? 1020 : 1021);
    canvas = static_cast<QMainWindow*>(window.widget())->centralWidget();
    for (int b = 0; b < 2; ++b) {
      buffers[b] = std::make_shared<std::vector<std::uint32_t>>(std::size_t{1920} * 1080);
      for (std::size_t i = 0; i < buffers[b]->size(); ++i) {
        (*buffers[b])[i] = 0xFF000000u | static_cast<std::uint32_t>((i + b) * 2654435761u >> 8);
      }
    }
  }
  // The next picture, the other buffer each time.
  void present() { window.show_shared_picture(1920, 1080, buffers[n++ & 1]); }

  SupportViewerWindow window{std::make_shared<ViewerSupportLink>(), {}};
  QWidget* canvas = nullptr;
  std::shared_ptr<std::vector<std::uint32_t>> buffers[2];
  int n = 0;
};

// At fit and at 100 %, 100 pictures a repetition, five repetitions.
void at_both_zooms(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(100)->Iterations(100)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
}

void BM_SupportViewerPaint1080p(benchmark::State& state) {
  PaintBench b(state.range(0));
  for (auto _ : state) {
    b.present();
    b.canvas->repaint();
  }
  state.SetLabel(state.range(0) == 0 ? "fit" : "100%");
}
BENCHMARK(BM_SupportViewerPaint1080p)->Apply(at_both_zooms);

// Present to painted through the window's own path: the picture is handed over as the viewer
// thread does (latest wins, a queued repaint of the picture area), and the GUI thread's event
// loop runs until the canvas has painted it.
class PaintSeen final : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void BM_SupportViewerPresentToPainted1080p(benchmark::State& state) {
  PaintBench b(state.range(0));
  PaintSeen seen;
  b.canvas->installEventFilter(&seen);
  QCoreApplication::processEvents();
  for (auto _ : state) {
    seen.painted = false;
    b.present();
    // The paint runs inside the event loop; once processEvents returns after it, it is done.
    while (!seen.painted) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  b.canvas->removeEventFilter(&seen);
  state.SetLabel(state.range(0) == 0 ? "fit" : "100%");
}
BENCHMARK(BM_SupportViewerPresentToPainted1080p)->Apply(at_both_zooms);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  int qt_argc = 1;
  char name[] = "support-viewer-bench";
  char* qt_argv[] = {name, nullptr};
  QApplication app(qt_argc, qt_argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
