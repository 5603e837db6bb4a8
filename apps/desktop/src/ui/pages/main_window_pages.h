// The pages of one main window on Qt, ready to host: the Qt ports over the window's controls and
// the `Pages` object that the window's session logic takes as its page hooks.
//
//   MainWindowPages pages(window, view, jobs, [&] { return viewer_widget_or_null; });
//   WindowLogic logic(setup, view, driver, jobs, pages.pages);
//   pages.pages.attach(logic);
//   // UiControlEvents::vertical_scroll of the window: pages.vertical_scroll(id, code).
//
// Make it after MainWindow::build_controls(); it must not outlive the window.
#pragma once

#include <functional>

#include "ui/pages/pages.h"
#include "ui/pages/qt_pages.h"

class QWidget;

namespace tir {

class MainWindow;

// The program's profile steps; they keep no state, so jobs still queued after a window has gone
// may use them.
PageProfile& program_page_profile();

struct MainWindowPages {
  MainWindowPages(MainWindow& window, WindowView& view, WindowJobs& jobs, std::function<QWidget*()> viewer);
  MainWindowPages(const MainWindowPages&) = delete;
  MainWindowPages& operator=(const MainWindowPages&) = delete;

  // A scroll bar of the window moved (only the book's list scrolls through the pages).
  void vertical_scroll(int id, int code);

  QtPageWidgets widgets;
  QtPageDialogs dialogs;
  QtPageTimers timers;
  Pages pages;
};

}  // namespace tir
