// The main window's look on the offscreen platform: the background painter alone, the sidebar's
// buttons, making the window's 153 controls, and a whole page-0 window rendered through its
// widgets, at 96 and 144 DPI. Medians of repeated runs.
#include <benchmark/benchmark.h>

#include <memory>

#include <QImage>
#include <QPainter>
#include <QWidget>

#include "bench/support/window_bench_main.h"
#include "ui/control_factory.h"
#include "ui/control_table.h"
#include "ui/fonts.h"
#include "ui/look.h"
#include "ui/paint.h"

namespace {

using namespace tir;

const UiFaces kFaces{"Noto Sans CJK KR", "Noto Sans Mono CJK KR"};

void BM_PaintBackground(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  QImage surface(ui_scale(kClientWidth, dpi), ui_scale(kClientHeight, dpi), QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&surface);
    ui_paint_background(p, dpi, 0, [](int) { return true; });
    p.end();
    benchmark::DoNotOptimize(surface.constBits());
  }
}
BENCHMARK(BM_PaintBackground)->Arg(96)->Arg(144)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_PaintSidebarButtons(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const ui_font_set fonts = create_ui_fonts(dpi, kFaces);
  QImage surface(ui_scale(kClientWidth, dpi), ui_scale(kClientHeight, dpi), QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter p(&surface);
    for (int id : {250, 158, 251, 157, 185, 121}) {
      const ui_control_record& rec = *ui_find_control(id);
      const UiRect r = ui_record_rect(rec, dpi);
      UiButtonLook b;
      b.id = id;
      b.caption = QString::fromUtf8(rec.text.data(), static_cast<qsizetype>(rec.text.size()));
      b.page = 0;
      b.icon_font = true;
      b.font = fonts.at(rec.font);
      b.icons = fonts.at(kFontIcons);
      b.dpi = dpi;
      p.save();
      p.translate(r.x, r.y);
      ui_paint_button(p, QRect(0, 0, r.w, r.h), b);
      p.restore();
    }
    p.end();
    benchmark::DoNotOptimize(surface.constBits());
  }
}
BENCHMARK(BM_PaintSidebarButtons)->Arg(96)->Arg(144)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

void BM_MakeControls(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  for (auto _ : state) {
    QWidget window;
    UiWindowLook look(&window, create_ui_fonts(dpi, kFaces));
    UiControls controls(&window, look, UiControlEvents{});
    controls.place_all();
    benchmark::DoNotOptimize(controls.widget(103));
  }
}
BENCHMARK(BM_MakeControls)->Arg(96)->Arg(144)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

class Window final : public QWidget {
 public:
  explicit Window(int dpi) : look(this, create_ui_fonts(dpi, kFaces)), controls(this, look, UiControlEvents{}) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(ui_scale(kClientWidth, dpi), ui_scale(kClientHeight, dpi));
    controls.place_all();
    controls.show_page(0);
    for (int id : {100, 101, 250, 158, 252, 251, 157, 185, 121, 253, 102, 103, 105}) controls.set_shown(id, true);
    look.set_page(0);
  }
  UiWindowLook look;
  UiControls controls;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    ui_paint_background(p, look.dpi(), look.page(), [this](int id) { return controls.is_shown(id); });
  }
};

void BM_RenderPageZero(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  Window w(dpi);
  QImage surface(w.size(), QImage::Format_RGB32);
  for (auto _ : state) {
    w.render(&surface);
    benchmark::DoNotOptimize(surface.constBits());
  }
}
BENCHMARK(BM_RenderPageZero)->Arg(96)->Arg(144)->Repetitions(7)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tir::bench::run_window_benchmarks(argc, argv, "ui_look_bench"); }
