#include "ui/shell_support_window.h"

#include <mutex>
#include <optional>
#include <vector>

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <QScreen>

#include "platform/window_query.h"
#include "ui/main_window.h"

namespace tir {
namespace {

ScreenRect to_rect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

bool contains(const ScreenRect& r, ScreenPoint p) {
  return p.x >= r.left && p.y >= r.top && p.x < r.left + r.width && p.y < r.top + r.height;
}

// The window's state as other threads read it, copied on the window's thread at every change.
struct Snapshot {
  bool exists = false;
  bool visible = false;
  bool enabled = false;
  bool minimized = false;
  ScreenRect frame;   // the whole window, decorations included
  ScreenRect client;  // the client area
  std::uint64_t native = 0;
  std::vector<std::pair<ScreenRect, ScreenRect>> screens;  // geometry, work area
};

class Watcher;

class QtSupportWindow final : public SupportWindow, public std::enable_shared_from_this<QtSupportWindow> {
 public:
  explicit QtSupportWindow(MainWindow& window) : window_(&window), poster_(window.poster()) {}

  void start();
  void refresh();

  bool visible() const override { return read().visible; }
  bool enabled() const override { return read().enabled; }
  bool minimized() const override { return read().minimized; }

  void show_async(bool minimize) override {
    call([minimize](MainWindow& w) {
      w.setAttribute(Qt::WA_ShowWithoutActivating, true);
      if (minimize) {
        w.showMinimized();
      } else {
        w.showNormal();
      }
      w.setAttribute(Qt::WA_ShowWithoutActivating, false);
    });
  }

  std::optional<ScreenRect> rect() const override {
    const Snapshot s = read();
    if (!s.exists) return std::nullopt;
    return s.frame;
  }

  std::optional<ScreenRect> work_area_near(ScreenPoint p) const override {
    const Snapshot s = read();
    if (s.screens.empty()) return std::nullopt;
    // The screen holding the point, else the one nearest to it.
    const std::pair<ScreenRect, ScreenRect>* best = nullptr;
    long long best_distance = -1;
    for (const auto& screen : s.screens) {
      const ScreenRect& g = screen.first;
      const long long dx = p.x < g.left ? g.left - p.x : (p.x >= g.left + g.width ? p.x - (g.left + g.width - 1) : 0);
      const long long dy = p.y < g.top ? g.top - p.y : (p.y >= g.top + g.height ? p.y - (g.top + g.height - 1) : 0);
      const long long d = dx * dx + dy * dy;
      if (best_distance < 0 || d < best_distance) {
        best = &screen;
        best_distance = d;
      }
    }
    return best->second;
  }

  void move_async(ScreenPoint top_left) override {
    call([top_left](MainWindow& w) { w.move(top_left.x, top_left.y); });
  }

  bool is_window_at(ScreenPoint p) const override {
    const Snapshot s = read();
    if (!s.exists || !s.visible || s.minimized || !contains(s.frame, p)) return false;
    return desktop_shows_window_at(p, s.native);
  }

  Hit hit_test(ScreenPoint p) override {
    // The caption belongs to the window manager's frame: the part of the window above its client
    // area. Which part of it is the minimise button only the window manager knows.
    if (!is_window_at(p)) return Hit::Other;
    const Snapshot s = read();
    if (contains(s.frame, p) && p.y < s.client.top) return Hit::Caption;
    return Hit::Other;
  }

  void show_pointer(ScreenPoint p) override {
    if (auto poster = poster_.lock())
      (void)poster->post(kMsgPointer, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(p.x)),
                         static_cast<std::intptr_t>(p.y));
  }

  bool foreground_is_own_ui() const override {
    const DesktopForeground f = desktop_foreground();
    return f.own && !f.local_input;
  }

  void window_gone() {
    std::lock_guard lk(mu_);
    snapshot_ = Snapshot{};
  }

 private:
  Snapshot read() const {
    std::lock_guard lk(mu_);
    return snapshot_;
  }
  void call(std::function<void(MainWindow&)> fn) {
    if (auto poster = poster_.lock()) {
      if (auto* shell = dynamic_cast<ShellPoster*>(poster.get())) (void)shell->post_call(std::move(fn));
    }
  }

  // Held as the widget: the watcher still reports the hide that the widget's own destructor
  // causes, when the object is no longer a MainWindow.
  QPointer<QWidget> window_;
  std::weak_ptr<WindowPoster> poster_;
  mutable std::mutex mu_;
  Snapshot snapshot_;
  Watcher* watcher_ = nullptr;
};

// Keeps the snapshot current: the window's show, hide, state, move and resize, the screens.
class Watcher final : public QObject {
 public:
  Watcher(QWidget& window, std::weak_ptr<QtSupportWindow> owner) : QObject(&window), owner_(std::move(owner)) {
    window.installEventFilter(this);
    auto refresh = [this] { this->refresh(); };
    QObject::connect(qApp, &QGuiApplication::screenAdded, this, refresh);
    QObject::connect(qApp, &QGuiApplication::screenRemoved, this, refresh);
    for (QScreen* s : QGuiApplication::screens())
      QObject::connect(s, &QScreen::availableGeometryChanged, this, refresh);
  }
  ~Watcher() override {
    if (auto o = owner_.lock()) o->window_gone();
  }

  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange:
      case QEvent::EnabledChange:
        refresh();
        break;
      default:
        break;
    }
    return false;
  }

  void refresh() {
    if (auto o = owner_.lock()) o->refresh();
  }

 private:
  std::weak_ptr<QtSupportWindow> owner_;
};

void QtSupportWindow::start() {
  watcher_ = new Watcher(*window_, weak_from_this());
  refresh();
}

void QtSupportWindow::refresh() {
  if (!window_) return;
  Snapshot s;
  s.exists = true;
  s.visible = window_->isVisible();
  s.enabled = window_->isEnabled();
  s.minimized = window_->isMinimized();
  s.frame = to_rect(window_->frameGeometry());
  s.client = to_rect(window_->geometry());
  s.native = window_->internalWinId();
  for (QScreen* screen : QGuiApplication::screens())
    s.screens.emplace_back(to_rect(screen->geometry()), to_rect(screen->availableGeometry()));
  std::lock_guard lk(mu_);
  snapshot_ = std::move(s);
}

}  // namespace

std::shared_ptr<SupportWindow> make_main_support_window(MainWindow& window) {
  auto w = std::make_shared<QtSupportWindow>(window);
  w->start();
  return w;
}

}  // namespace tir
