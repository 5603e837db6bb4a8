#include "ui/main_window.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include "ui/control_factory.h"
#include "ui/control_table.h"
#include "ui/fonts.h"
#include "ui/look.h"
#include "ui/paint.h"
#include "ui/shell_support_window.h"

namespace tir {
namespace {

ShellKey shell_key(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return ShellKey::Enter;
    case Qt::Key_Escape: return ShellKey::Escape;
    case Qt::Key_Up: return ShellKey::Up;
    case Qt::Key_Down: return ShellKey::Down;
    case Qt::Key_Left: return ShellKey::Left;
    case Qt::Key_Right: return ShellKey::Right;
    case Qt::Key_PageUp: return ShellKey::PageUp;
    case Qt::Key_PageDown: return ShellKey::PageDown;
    default: return ShellKey::Other;
  }
}

}  // namespace

QEvent::Type WindowMessageEvent::type() {
  static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

// ---- poster ---------------------------------------------------------------------------------

QEvent::Type WindowCallEvent::type() {
  static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
  return t;
}

bool ShellPoster::post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  const WindowMessage m{message, wparam, lparam};
  std::lock_guard lk(mu_);
  if (detached_) return false;
  if (!window_) {
    pending_.push_back([m](QObject* w) { QCoreApplication::postEvent(w, new WindowMessageEvent(m)); });
    return true;
  }
  // Posted events of one receiver keep their order (same priority).
  QCoreApplication::postEvent(window_, new WindowMessageEvent(m));
  return true;
}

bool ShellPoster::post_call(std::function<void(MainWindow&)> fn) {
  std::lock_guard lk(mu_);
  if (detached_) return false;
  if (!window_) {
    pending_.push_back([fn = std::move(fn)](QObject* w) mutable {
      QCoreApplication::postEvent(w, new WindowCallEvent(std::move(fn)));
    });
    return true;
  }
  QCoreApplication::postEvent(window_, new WindowCallEvent(std::move(fn)));
  return true;
}

void ShellPoster::attach(QObject* window) {
  std::lock_guard lk(mu_);
  window_ = window;
  for (auto& post_one : pending_) post_one(window_);
  pending_.clear();
}

void ShellPoster::detach() {
  std::lock_guard lk(mu_);
  window_ = nullptr;
  detached_ = true;
  pending_.clear();
}

// ---- window ---------------------------------------------------------------------------------

MainWindow::MainWindow(Options options, MainWindowHooks hooks, std::shared_ptr<ShellPoster> poster)
    : QWidget(nullptr,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      options_(options),
      hooks_(std::move(hooks)),
      poster_(poster ? std::move(poster) : std::make_shared<ShellPoster>()) {
  setWindowTitle(QString::fromUtf8("Tirnavelo · 원격 지원"));
  setFixedSize(s(920), s(480));
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setAcceptDrops(true);
  qApp->installEventFilter(this);
  poster_->attach(this);
}

MainWindow::~MainWindow() {
  poster_->detach();
  pointer_.reset();
  if (qApp) qApp->removeEventFilter(this);
}

std::shared_ptr<WindowPoster> MainWindow::poster() const { return poster_; }

void MainWindow::post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  QCoreApplication::postEvent(this, new WindowMessageEvent({message, wparam, lparam}));
}

Status MainWindow::build_controls() {
  auto fonts = create_ui_fonts(options_.dpi);
  if (!fonts) return fail(std::move(fonts.error()));
  look_ = std::make_unique<UiWindowLook>(this, std::move(*fonts));
  UiControlEvents events;
  // Every control notification becomes the command message, id and code as the window posts it.
  events.command = [this](int id, int code) {
    post(kMsgCommand, static_cast<std::uintptr_t>((static_cast<unsigned>(code) & 0xFFFF) << 16 | (id & 0xFFFF)));
  };
  events.list_item_changed = [this](int) { post(kMsgHistorySelection); };
  events.vertical_scroll = [this](int, int code) { post(kMsgListScroll, static_cast<std::uintptr_t>(code)); };
  try {
    controls_ = std::make_unique<UiControls>(this, *look_, std::move(events));
  } catch (const std::exception& e) {
    return fail(Error("창 요소를 만들 수 없습니다.").with_cause(e.what()));
  }
  for (const auto& record : ui_control_table())
    if (!controls_->widget(record.id)) return fail("창 요소를 만들 수 없습니다.");
  controls_->place_all();
  // Controls of no page show on every page, except the sidebar's, which the page switch decides,
  // and the previous-memo button, which shows only after an agent session.
  static constexpr int kSidebarDecided[] = {106, 116, 121, 142, 157, 158, 185, 188, 202,
                                            228, 250, 251, 252, 254, 255, 272, 273};
  for (const auto& record : ui_control_table()) {
    if (record.page != kNoPage) continue;
    const bool decided = std::find(std::begin(kSidebarDecided), std::end(kSidebarDecided), record.id) !=
                         std::end(kSidebarDecided);
    if (!decided) controls_->set_shown(record.id, true);
  }
  controls_->set_text(103, status_);
  return {};
}

void MainWindow::set_page(std::uint8_t page) {
  if (page_ == page) return;
  page_ = page;
  hwheel_ = 0;
  if (look_) look_->set_page(page);
  if (controls_) controls_->show_page(page);
  update();
  if (on_state_changed) on_state_changed();
}

void MainWindow::set_status_text(std::string text) {
  if (status_ == text) return;
  status_ = std::move(text);
  if (controls_) controls_->set_text(103, status_);
  if (on_state_changed) on_state_changed();
}

void MainWindow::restore_and_raise() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  showNormal();
  raise();
  activateWindow();
}

void MainWindow::set_window_class(const char* class_name) { ui_set_window_class(this, class_name); }

void MainWindow::end_loop() {
  loop_ended_ = true;
  // Not quit(): Qt 6 first asks every window to close, and this window answers a close request
  // with the close command, which would come back here for ever.
  QCoreApplication::exit(0);
}

std::shared_ptr<SupportWindow> MainWindow::support_window() {
  if (!support_window_) support_window_ = make_main_support_window(*this);
  return support_window_;
}

void MainWindow::end_loop_with(Error error) {
  end_error_ = std::move(error);
  end_loop();
}

std::uintptr_t MainWindow::register_drop(std::vector<std::string> paths) {
  const std::uintptr_t handle = next_drop_++;
  drops_.emplace(handle, std::move(paths));
  return handle;
}

std::optional<std::vector<std::string>> MainWindow::take_drop(std::uintptr_t handle) {
  auto it = drops_.find(handle);
  if (it == drops_.end()) return std::nullopt;
  auto paths = std::move(it->second);
  drops_.erase(it);
  return paths;
}

bool MainWindow::event(QEvent* e) {
  if (e->type() == WindowMessageEvent::type()) {
    handle_message(static_cast<WindowMessageEvent*>(e)->message);
    return true;
  }
  if (e->type() == WindowCallEvent::type()) {
    auto& fn = static_cast<WindowCallEvent*>(e)->fn;
    if (fn) fn(*this);
    return true;
  }
  return QWidget::event(e);
}

void MainWindow::handle_message(const WindowMessage& m) {
  switch (m.message) {
    case kMsgCommand: {
      const int id = static_cast<int>(m.wparam & 0xFFFF);
      const int code = static_cast<int>((m.wparam >> 16) & 0xFFFF);
      bool keep = true;
      if (hooks_.on_command) {
        keep = hooks_.on_command(*this, id, code);
      } else if (id == kCloseCommand) {
        // Without the session logic, closing hides the installed host to its tray until the
        // close is confirmed, and ends any other window.
        if (has_tray_ && !ending_confirmed_) {
          hide();
        } else {
          keep = false;
        }
      }
      if (!keep) end_loop();
      return;
    }
    case kMsgHandOver:
      if (has_tray_) restore_and_raise();
      return;
    case kMsgCloseForInstall:
      if (has_tray_) {
        ending_confirmed_ = true;
        post(kMsgCommand, kCloseCommand);
      }
      return;
    case kMsgPointer: {
      pointer_.reset();
      if (hooks_.pointer_allowed && !hooks_.pointer_allowed(*this)) return;
      const int x = static_cast<std::int32_t>(static_cast<std::uint32_t>(m.wparam));
      const int y = static_cast<int>(m.lparam);
      pointer_ = ui_show_pointer_overlay(x, y, options_.dpi);
      // The session poll removes it after its time; without one it goes by itself.
      const std::uint64_t generation = ++pointer_generation_;
      QTimer::singleShot(kPointerOverlayLife, this, [this, generation] {
        if (generation == pointer_generation_) pointer_.reset();
      });
      return;
    }
    case kMsgDrop:
      // Only drop lists this process registered are honoured.
      if (!drops_.contains(m.wparam)) return;
      if (hooks_.on_message) {
        hooks_.on_message(*this, m);
      } else {
        (void)take_drop(m.wparam);
        set_status_text("지원 세션에서 파일을 보내세요.");
      }
      return;
    default:
      if (hooks_.on_message) hooks_.on_message(*this, m);
      return;
  }
}

void MainWindow::run_action(const RouteEffect& effect) {
  if (effect.action != ShellAction::None && hooks_.on_action) hooks_.on_action(*this, effect.action);
  if (effect.command) post(kMsgCommand, static_cast<std::uintptr_t>(*effect.command));
}

bool MainWindow::route_input(QObject* watched, QEvent* e) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || (widget != this && !isAncestorOf(widget))) return false;
  if (e->type() == QEvent::KeyPress) {
    // A key travels up from the focused control; it is routed once, where it starts.
    QWidget* focus = QApplication::focusWidget();
    if (focus ? widget != focus : widget != this) return false;
    const RouteEffect effect = route_key(page_, control_id_of(focus), shell_key(static_cast<QKeyEvent*>(e)->key()));
    run_action(effect);
    return effect.consumed;
  }
  if (e->type() == QEvent::Wheel) {
    auto* we = static_cast<QWheelEvent*>(e);
    // An ignored wheel event travels on to the parents of its first receiver: routed once, there.
    if (we == last_wheel_ && last_wheel_receiver_ && widget != last_wheel_receiver_ &&
        widget->isAncestorOf(last_wheel_receiver_))
      return false;
    last_wheel_ = we;
    last_wheel_receiver_ = widget;
    const WheelTurns turns = wheel_turns(we->angleDelta().x(), we->angleDelta().y());
    bool consumed = false;
    if (turns.vertical) {
      const RouteEffect effect = route_wheel(page_, *turns.vertical);
      run_action(effect);
      consumed = consumed || effect.consumed;
    }
    if (turns.horizontal) {
      const RouteEffect effect = route_hwheel(page_, *turns.horizontal, hwheel_);
      run_action(effect);
      consumed = consumed || effect.consumed;
    }
    return consumed;
  }
  return false;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (route_input(watched, e)) return true;
  return QWidget::eventFilter(watched, e);
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  ui_paint_background(p, options_.dpi, page_, [this](int id) { return controls_ && controls_->is_shown(id); });
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // The window is never closed directly: the close command decides.
  e->ignore();
  post(kMsgCommand, kCloseCommand);
}

void MainWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) post(kMsgRefreshLogin);
  QWidget::changeEvent(e);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* e) {
  std::vector<std::string> urls;
  for (const QUrl& u : e->mimeData()->urls()) urls.push_back(u.toString(QUrl::FullyEncoded).toStdString());
  e->acceptProposedAction();
  auto paths = dropped_local_paths(urls);
  if (!paths) {
    set_status_text(std::string(kDropUnreadableText));
    return;
  }
  post(kMsgDrop, register_drop(std::move(*paths)));
}

}  // namespace tir
