// Scrolling the main window's lists on the offscreen platform, one step per repetition: the
// history list (186) with 10,000 rows, one line down and the table painted; the book's list
// (page 3) with 10,000 contacts, one line down through the pages (filter, rows, detail) and the
// window painted. Median and 95th percentile of the step time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Session headers use names Qt takes as keywords: they come before any Qt header.
#include "support/ui_logic_fakes.h"
#include "ui/logic/window_logic.h"
#include "ui/pages/pages.h"

#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include "base/signaling_url.h"
#include "bench/support/window_bench_main.h"
#include "ui/control_factory.h"
#include "ui/look.h"
#include "ui/pages/qt_pages.h"

namespace {

using namespace tir;

const UiFaces kFaces{"Noto Sans CJK KR", "Noto Sans Mono CJK KR"};
constexpr int kSteps = 200;

double p95(const std::vector<double>& v) {
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  return s[std::min(s.size() - 1, static_cast<std::size_t>(s.size() * 95 / 100))];
}

// The window's controls as the session logic's view.
class ControlsView final : public WindowView {
 public:
  explicit ControlsView(UiControls& c) : c_(c) {}
  void show_page(int page) override { c_.show_page(static_cast<std::uint8_t>(page)); }
  void set_text(int id, std::string_view text) override { c_.set_text(id, text); }
  std::string text(int id) const override { return c_.text(id); }
  bool is_empty(int id) const override { return c_.text(id).empty(); }
  SecretString take_secret(int) override { return SecretString(); }
  void set_enabled(int id, bool on) override { c_.set_enabled(id, on); }
  void set_visible(int id, bool on) override { c_.set_shown(id, on); }
  bool checked(int) const override { return false; }
  void set_checked(int, bool) override {}
  void focus(int) override {}
  int selected_line(int) const override { return -1; }
  void set_title(std::string_view) override {}
  void set_tooltip(std::string_view, bool) override {}
  void restore_window() override {}
  void hide_window() override {}
  void show_viewer() override {}
  void close_window() override {}
  void accept_drops(bool) override {}
  bool start_poll_timer() override { return true; }
  void stop_poll_timer() override {}
  void ask(Question, std::function<void(bool)>) override {}
  Status copy_to_clipboard(std::string_view) override { return {}; }
  void post_command(int) override {}
  void broadcast_sign_in_changed() override {}
  void broadcast_notes_changed() override {}

 private:
  UiControls& c_;
};

// 10,000 contacts and no history, kept in memory.
class MemoryProfile final : public PageProfile {
 public:
  explicit MemoryProfile(std::string server) {
    for (int i = 0; i < 10'000; ++i) {
      Contact c;
      c.server = server;
      std::string n = std::to_string(i);
      // PC IDs look random, as real ones do (their short suffixes are then mostly unique).
      std::uint64_t x = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(i + 1);
      static const char hex[] = "0123456789abcdef";
      c.address = "D-";
      for (int k = 0; k < 24; ++k) {
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        c.address += hex[x & 15];
      }
      c.name = "고객 PC " + n;
      c.memo = "메모 " + n;
      c.favorite = i % 7 == 0;
      contacts.push_back(std::move(c));
    }
  }
  Result<std::vector<History>> load_history() override { return std::vector<History>(); }
  Result<std::vector<Contact>> load_contacts() override { return contacts; }
  Status save_alias_memo(const std::string&, const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  Status toggle_favorite_or_remove(const std::string&, const std::string&, bool) override { return {}; }
  Status save_note(const HistoryKey&, const std::string&, const std::string&) override { return {}; }
  Status forget_saved_login(const std::string&, const std::string&) override { return {}; }
  Status set_show_notes(bool) override { return {}; }
  std::vector<Contact> contacts;
};

struct Window {
  Window()
      : look(&widget, create_ui_fonts(96, kFaces)), controls(&widget, look, UiControlEvents{}), ports(controls, look) {
    widget.resize(ui_scale(kClientWidth, 96), ui_scale(kClientHeight, 96));
    controls.place_all();
    widget.show();
  }
  QWidget widget;
  UiWindowLook look;
  UiControls controls;
  QtPageWidgets ports;
};

void BM_HistoryScrollStep(benchmark::State& state) {
  Window w;
  w.controls.show_page(5);
  std::vector<HistoryRow> rows;
  for (int i = 0; i < 10'000; ++i)
    rows.push_back({"2024-01-01 10:00:00", "고객 PC " + std::to_string(i) + " · …" + std::to_string(i % 97),
                    "상담원", "접속 · 고객 승인"});
  w.ports.set_history_rows(std::move(rows), 0);
  HistoryTable* t = w.ports.history_table();
  QImage surface(t->size(), QImage::Format_RGB32);
  std::vector<double> steps;
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) {
      const auto start = std::chrono::steady_clock::now();
      t->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
      t->render(&surface);
      steps.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<double> sorted = steps;
  std::sort(sorted.begin(), sorted.end());
  state.counters["median_ms"] = sorted[sorted.size() / 2];
  state.counters["p95_ms"] = p95(steps);
  state.counters["rows_formatted_per_step"] =
      static_cast<double>(t->rows().formatted()) / static_cast<double>(std::max<std::size_t>(1, steps.size()));
}
BENCHMARK(BM_HistoryScrollStep)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BookScrollStep(benchmark::State& state) {
  Window w;
  ControlsView view(w.controls);
  test::FakeWindowDriver driver;
  Login login;
  login.token = SecretString::take(*std::make_unique<std::string>(std::string(64, 'a')));
  login.name = "상담원";
  login.expires = 4'000'000'000'000;
  driver.login = std::move(login);
  test::ManualWindowJobs jobs;
  QtPageDialogs dialogs(&w.widget, [] { return nullptr; });
  QtPageTimers timers;
  const std::string server = "ws://127.0.0.1:8080";
  MemoryProfile profile(validate_signaling_url(server)->href);
  Pages pages(PagesPorts{view, w.ports, dialogs, timers, jobs, profile});
  WindowLogic logic(WindowSetup{false, server, &SystemClock::instance()}, view, driver, jobs, pages);
  pages.attach(logic);
  logic.open(page::kWaiting, false);
  jobs.run_all();
  logic.command(wid::kRecent);
  jobs.run_all();
  QImage surface(w.widget.size(), QImage::Format_RGB32);
  std::vector<double> steps;
  std::vector<double> fills;
  for (auto _ : state) {
    for (int i = 0; i < kSteps; ++i) {
      const auto start = std::chrono::steady_clock::now();
      pages.book_scrolled(kSbLineDown, 0);
      const auto filled = std::chrono::steady_clock::now();
      w.widget.render(&surface);
      steps.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      fills.push_back(std::chrono::duration<double, std::milli>(filled - start).count());
    }
  }
  std::sort(fills.begin(), fills.end());
  state.counters["fill_median_ms"] = fills[fills.size() / 2];
  std::vector<double> sorted = steps;
  std::sort(sorted.begin(), sorted.end());
  state.counters["median_ms"] = sorted[sorted.size() / 2];
  state.counters["p95_ms"] = p95(steps);
  state.counters["first_row"] = static_cast<double>(pages.book().first_row);
}
BENCHMARK(BM_BookScrollStep)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tir::bench::run_window_benchmarks(argc, argv, "ui_pages_bench"); }
