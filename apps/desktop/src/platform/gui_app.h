// The process's one graphical user interface: a Qt application on the main thread, always on
// the X11 (xcb) platform, with Qt's own scale factor kept at 1 (the program scales its sizes
// itself). The main window, the viewer window and the question box all live in it; other threads
// reach it only by posting work to it.
#pragma once

#include <functional>
#include <memory>

namespace tir {

// DISPLAY names an X server that answers. Without one no GUI may be built (Qt would abort).
bool gui_display_available();

// Runs `fn` on the GUI thread, after the work posted before it; false (and `fn` dropped) when
// the process runs no GUI.
bool gui_post(std::function<void()> fn);

// The calling thread is the GUI thread of the running GUI.
bool gui_on_gui_thread();

// The GUI application, built on the calling thread (the process's main thread) and registered
// for gui_post until it goes. Only one exists at a time; build it only when
// gui_display_available() is true.
class GuiApplication {
 public:
  GuiApplication();
  ~GuiApplication();
  GuiApplication(const GuiApplication&) = delete;
  GuiApplication& operator=(const GuiApplication&) = delete;

  // Runs the event loop until quit() is called (from any thread).
  int exec();
  static void quit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs the GUI loop on the calling thread while `work` runs on a thread of its own; returns
// once `work` has returned.
void run_gui_with_work(const std::function<void()>& work);

}  // namespace tir
