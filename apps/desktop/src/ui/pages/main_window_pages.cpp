#include "ui/pages/main_window_pages.h"

#include <QScrollBar>

#include "ui/control_factory.h"
#include "ui/main_window.h"

namespace tir {

PageProfile& program_page_profile() {
  static RealPageProfile profile;
  return profile;
}

MainWindowPages::MainWindowPages(MainWindow& window, WindowView& view, WindowJobs& jobs,
                                 std::function<QWidget*()> viewer)
    : widgets(*window.controls(), *window.look()),
      dialogs(&window, std::move(viewer)),
      pages(PagesPorts{view, widgets, dialogs, timers, jobs, program_page_profile()}) {
  if (HistoryTable* table = widgets.history_table()) table->on_selection_changed = [this] { pages.history_selection_changed(); };
}

void MainWindowPages::vertical_scroll(int id, int code) {
  if (id != 238) return;
  int position = 0;
  if (QScrollBar* bar = widgets.controls().scroll_bar(id)) position = bar->sliderPosition();
  pages.book_scrolled(code, position);
}

}  // namespace tir
