// The main window: one fixed-size top-level window per process for both roles (the customer
// waiting for help and the agent connecting), or the installed host's window in the notification
// area. It only translates and paints; every private message (WM_APP + n) is a Qt event posted to
// it and handled in posting order, and its input passes the window's routing first.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "base/error.h"
#include "platform/support_window.h"
#include "platform/window_post.h"
#include "profile/device.h"
#include "ui/control_factory.h"
#include "ui/window_messages.h"

namespace tir {

class MainWindow;
class UiControls;
class UiWindowLook;

// Widgets that stand for a numbered control carry their id in the control factory's property.
inline constexpr const char* kControlIdProperty = kUiControlIdProperty;
// The control id of a widget, 0 for none.
inline int control_id_of(const QObject* widget) { return ui_control_id_of(widget); }

// The size rule of every measure at 96 DPI: (v × dpi + 48) / 96.
constexpr int scale_at(int v, int dpi) { return (v * dpi + 48) / 96; }

// The Qt event that carries one private message.
class WindowMessageEvent final : public QEvent {
 public:
  static QEvent::Type type();
  explicit WindowMessageEvent(WindowMessage m) : QEvent(type()), message(m) {}
  WindowMessage message;
};

// The poster of one main window. Messages posted before the window exists wait and are delivered
// first, in order, once it attaches; after the window has gone posts fail.
class ShellPoster final : public WindowPoster {
 public:
  bool post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
  // Runs `fn` on the window's thread in the same queue as the messages (a job's result).
  bool post_call(std::function<void(MainWindow&)> fn);
  void attach(QObject* window);
  void detach();

 private:
  std::mutex mu_;
  QObject* window_ = nullptr;
  bool detached_ = false;
  std::vector<std::function<void(QObject*)>> pending_;
};

// The Qt event that carries a call for the window's thread.
class WindowCallEvent final : public QEvent {
 public:
  static QEvent::Type type();
  explicit WindowCallEvent(std::function<void(MainWindow&)> f) : QEvent(type()), fn(std::move(f)) {}
  std::function<void(MainWindow&)> fn;
};

// What the window does on its own and what it hands to the session logic. Every hook runs on
// the window's thread; an empty hook does nothing.
struct MainWindowHooks {
  // A private message the shell does not handle itself (commands, job results, the poll...).
  std::function<void(MainWindow&, const WindowMessage&)> on_message;
  // An input routing action (the book's list, the favourites strip, the drop-down).
  std::function<void(MainWindow&, ShellAction)> on_action;
  // A command (WM_APP+1): true keeps running, false ends the loop. Without a hook the close
  // command 199 ends it and other ids are ignored.
  std::function<bool(MainWindow&, int id, int code)> on_command;
  // The agent's pointer may be shown (a customer session runs and is not paused). Without the
  // hook it may.
  std::function<bool(MainWindow&)> pointer_allowed;
  // The start-up checks allow waiting for an agent (the installed host enrolled with a device
  // password; another window on page 0, or on page 2 with a device password): start it.
  std::function<void(MainWindow&, Device device)> on_auto_start;
};

class MainWindow final : public QWidget {
 public:
  struct Options {
    bool installed_host = false;
    int dpi = 96;
  };

  // `poster` may have been made (and used) before the window: what it queued is delivered first.
  MainWindow(Options options, MainWindowHooks hooks, std::shared_ptr<class ShellPoster> poster = nullptr);
  ~MainWindow() override;

  // The window's poster for other threads (stays valid after the window goes: posts then fail).
  std::shared_ptr<WindowPoster> poster() const;
  // Posts from the window's own thread (never fails while the window exists).
  void post(std::uint32_t message, std::uintptr_t wparam = 0, std::intptr_t lparam = 0);

  const Options& options() const { return options_; }
  int dpi() const { return options_.dpi; }
  int s(int v) const { return scale_at(v, options_.dpi); }

  // Makes the fonts for the window's DPI and every control of the table in its order (the
  // keyboard order). Errors: the font error, or "창 요소를 만들 수 없습니다.".
  Status build_controls();
  // The controls, once built; none before.
  UiControls* controls() const { return controls_.get(); }
  UiWindowLook* look() const { return look_.get(); }

  std::uint8_t page() const { return page_; }
  // Shows `page`: its controls and card, the others' hidden. The session logic's page switch
  // decides the sidebar and the rest.
  void set_page(std::uint8_t page);

  // The footer's status line.
  const std::string& status_text() const { return status_; }
  void set_status_text(std::string text);

  // Tray presence (installed host with its icon record) and the flags the tray and hand-over use.
  bool has_tray() const { return has_tray_; }
  void set_has_tray(bool v) { has_tray_ = v; }
  bool ending() const { return ending_; }
  void set_ending(bool v) { ending_ = v; }
  bool ending_confirmed() const { return ending_confirmed_; }
  void set_ending_confirmed(bool v) { ending_confirmed_ = v; }

  // Shows, restores and raises the window (tray double click, hand-over).
  void restore_and_raise();

  // Sets the X11 class of the native window ("Tirnavelo.Main" or "Tirnavelo.InstalledHost");
  // called before the first show.
  void set_window_class(const char* class_name);

  // Ends the message loop (the command handler's close path).
  void end_loop();
  bool loop_ended() const { return loop_ended_; }
  // Ends the loop with an error that ui_run returns.
  void end_loop_with(Error error);
  std::optional<Error> take_end_error() { return std::exchange(end_error_, std::nullopt); }

  const MainWindowHooks& hooks() const { return hooks_; }

  // The window as session control reaches it (made on first use, on the window's thread).
  std::shared_ptr<SupportWindow> support_window();

  // The agent's pointer overlay, while one shows.
  QWidget* pointer_overlay() const { return pointer_.get(); }

  // Called whenever something the UI tests read has changed.
  std::function<void()> on_state_changed;

  // Drop lists registered by this process, handed over as the handle of WM_APP+6.
  std::uintptr_t register_drop(std::vector<std::string> paths);
  std::optional<std::vector<std::string>> take_drop(std::uintptr_t handle);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void handle_message(const WindowMessage& m);
  void run_action(const RouteEffect& effect);
  bool route_input(QObject* watched, QEvent* e);

  Options options_;
  MainWindowHooks hooks_;
  std::unique_ptr<UiWindowLook> look_;
  std::unique_ptr<UiControls> controls_;
  std::shared_ptr<ShellPoster> poster_;
  std::uint8_t page_ = 255;
  std::string status_;
  bool has_tray_ = false;
  bool ending_ = false;
  bool ending_confirmed_ = false;
  bool loop_ended_ = false;
  std::optional<Error> end_error_;
  std::int32_t hwheel_ = 0;
  const QEvent* last_wheel_ = nullptr;
  QPointer<QWidget> last_wheel_receiver_;
  std::uintptr_t next_drop_ = 1;
  std::map<std::uintptr_t, std::vector<std::string>> drops_;
  std::shared_ptr<SupportWindow> support_window_;
  std::unique_ptr<QWidget> pointer_;
  std::uint64_t pointer_generation_ = 0;
};

}  // namespace tir
