#include "ui/ui_run.h"

#include <chrono>
#include <memory>
#include <thread>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "base/log.h"
#include "base/signaling_url.h"
#include "platform/env.h"
#include "platform/gui_app.h"
#include "platform/instance_messages.h"
#include "platform/registry.h"
#include "profile/enrollment.h"
#include "profile/storage.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/test_state.h"
#include "ui/tray.h"

namespace tir {
namespace {

// Centres the client area in the work area, never left of or above it.
void place_window(MainWindow& w) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  const int x = std::max(work.left(), work.left() + (work.width() - w.width()) / 2);
  const int y = std::max(work.top(), work.top() + (work.height() - w.height()) / 2);
  w.move(x, y);
}

// The second start of the installed host: the running one is asked to come to the front, up to
// 20 times 50 ms apart while its window is not listening yet.
void hand_over_to_running_host() {
  for (int i = 0; i < 20; ++i) {
    if (instance_broadcast(kInstalledHostClassName, kInstanceHandOver) > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Instance messages for this window: none (with one log line) when the folder cannot be used.
std::unique_ptr<InstanceListener> listen_for_instances(std::string_view class_name, std::shared_ptr<ShellPoster> poster) {
  auto dir = instance_dir();
  if (!dir) {
    log_warn("ui", "no messages between windows: ", dir.error());
    return nullptr;
  }
  auto listener = InstanceListener::start(*dir, class_name, [poster](std::uint8_t kind) {
    (void)poster->post(kWmApp + kind, 0, 0);
  });
  if (!listener) {
    log_warn("ui", "no messages between windows: ", listener.error());
    return nullptr;
  }
  return std::move(*listener);
}

// The start-up checks' result on the window's thread. A device error goes to the status line;
// the installed host's enrollment error ends the start.
void apply_startup_check(MainWindow& w, StartupCheck check) {
  if (!check.device) {
    w.set_status_text(check.device.error().full_text());
    return;
  }
  bool may_wait = false;
  if (w.has_tray()) {
    if (check.enrolled && !*check.enrolled) {
      w.end_loop_with(std::move(check.enrolled->error()));
      return;
    }
    may_wait = check.enrolled && **check.enrolled;
  } else {
    may_wait = w.page() == 0 || (w.page() == 2 && check.device->password.has_value());
  }
  if (may_wait && w.hooks().on_auto_start) w.hooks().on_auto_start(w, std::move(*check.device));
}

}  // namespace

StartupCheck run_startup_check(bool installed_host, std::string_view server) {
  StartupCheck check;
  check.device = profile_device_store(DeviceUpdate::load_only());
  if (installed_host && check.device && check.device->password) check.enrolled = check_host_enrollment(server, *check.device);
  return check;
}

Status ui_run(Runtime& runtime, bool auto_start, bool tray_mode) {
  const bool installed_host = profile_installed_host();

  // The installed host's window needs its settings key writable, unless the profile is elsewhere.
  if (installed_host && !env_var("TIR_PROFILE_DIR")) {
    auto key = open_host_enrollment_key(kKeySetValue);
    if (!key) {
      if (tray_mode) return {};
      return fail(std::move(key.error()));
    }
  }

  // One installed host window per user.
  std::optional<FileLock> tray_lock;
  auto poster = std::make_shared<ShellPoster>();
  std::unique_ptr<InstanceListener> listener;
  if (installed_host) {
    auto lock = profile_take_tray_lock();
    if (!lock) return fail(std::move(lock.error()));
    if (!*lock) {
      if (!tray_mode) hand_over_to_running_host();
      return {};
    }
    tray_lock = std::move(**lock);
    // Listening at once, so that a second start finds this window while it is still being made.
    listener = listen_for_instances(kInstalledHostClassName, poster);
  }

  if (!gui_display_available())
    return fail(Error(std::string(kWindowOpenFailedText)).with_cause("no X display answers (DISPLAY)"));

  GuiApplication gui;
  MainWindow::Options options;
  options.installed_host = installed_host;
  options.dpi = ui_screen_dpi();
  MainWindow window(options, MainWindowHooks{}, poster);
  window.set_window_class(installed_host ? kInstalledHostClassName.data() : kMainWindowClassName.data());
  place_window(window);
  if (!installed_host) listener = listen_for_instances(kMainWindowClassName, poster);

  std::unique_ptr<TestStateWriter> state_writer = TestStateWriter::from_environment(window);

  std::unique_ptr<Tray> tray;
  if (installed_host) {
    tray = std::make_unique<Tray>(window, qt_tray_backend(window, [&tray] { return tray.get(); }),
                                  std::string(kTrayIdleTip));
    window.set_has_tray(true);
    tray->add();
  }

  if (auto built = window.build_controls(); !built) return fail(std::move(built.error()));
  window.set_page(0);

  // The device record (and the installed host's enrollment) are read off this thread; the result
  // comes back through the window's queue.
  if (auto_start) {
    const std::string server = builtin_signaling_url();
    auto target = poster;
    runtime.blocking_pool().post([installed_host, server, target] {
      auto check = std::make_shared<StartupCheck>(run_startup_check(installed_host, server));
      (void)target->post_call([check](MainWindow& w) { apply_startup_check(w, std::move(*check)); });
    });
  }

  if (!(tray_mode && tray && tray->added())) {
    window.show();
  }
  if (state_writer) state_writer->write();

  gui.exec();

  window.hide();
  tray.reset();
  listener.reset();
  if (auto error = window.take_end_error()) return fail(std::move(*error));
  return {};
}

}  // namespace tir
