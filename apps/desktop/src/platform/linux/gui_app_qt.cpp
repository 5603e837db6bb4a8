#include "platform/gui_app.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <xcb/xcb.h>

namespace tir {
namespace {

std::mutex g_mu;
QApplication* g_app = nullptr;  // guarded by g_mu

}  // namespace

struct GuiApplication::Impl {
  // Qt keeps references to argc and argv for the application's life.
  int argc = 3;
  char arg0[16] = "tirnavelo";
  char arg1[16] = "-platform";
  char arg2[16] = "xcb";
  char* argv[4] = {arg0, arg1, arg2, nullptr};
  std::unique_ptr<QApplication> app;
};

bool gui_display_available() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  xcb_connection_t* c = xcb_connect(name, nullptr);
  const bool ok = c && xcb_connection_has_error(c) == 0;
  if (c) xcb_disconnect(c);
  return ok;
}

GuiApplication::GuiApplication() : impl_(std::make_unique<Impl>()) {
  // Sizes are scaled by the program from the screen's DPI; Qt must not scale them again.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  impl_->app = std::make_unique<QApplication>(impl_->argc, impl_->argv);
  QApplication::setQuitOnLastWindowClosed(false);
  std::lock_guard lk(g_mu);
  g_app = impl_->app.get();
}

GuiApplication::~GuiApplication() {
  {
    std::lock_guard lk(g_mu);
    g_app = nullptr;
  }
  impl_->app.reset();
}

int GuiApplication::exec() { return QApplication::exec(); }

void GuiApplication::quit() {
  std::lock_guard lk(g_mu);
  if (g_app) QMetaObject::invokeMethod(g_app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

namespace {

// The running GUI: ours, else an application the process made itself (widget tests). Under g_mu.
QCoreApplication* running_app() {
  if (g_app) return g_app;
  return qobject_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace

bool gui_post(std::function<void()> fn) {
  std::lock_guard lk(g_mu);
  QCoreApplication* app = running_app();
  if (!app) return false;
  return QMetaObject::invokeMethod(app, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

bool gui_on_gui_thread() {
  std::lock_guard lk(g_mu);
  QCoreApplication* app = running_app();
  return app && QThread::currentThread() == app->thread();
}

void run_gui_with_work(const std::function<void()>& work) {
  GuiApplication gui;
  std::thread worker([&] {
    work();
    GuiApplication::quit();
  });
  gui.exec();
  worker.join();
}

}  // namespace tir
