#include "ui/tray.h"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QSystemTrayIcon>

#include "platform/selection_watch.h"
#include "ui/main_window.h"

namespace tir {
namespace {

// The length in bytes of the UTF-8 sequence at `s` and its UTF-16 units; an invalid byte is one
// byte and one unit (U+FFFD).
std::pair<std::size_t, std::size_t> next_code_point(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  std::size_t len = 0;
  if (b < 0x80) return {1, 1};
  if ((b & 0xE0) == 0xC0 && b >= 0xC2) len = 2;
  else if ((b & 0xF0) == 0xE0) len = 3;
  else if ((b & 0xF8) == 0xF0 && b <= 0xF4) len = 4;
  else return {1, 1};
  if (s.size() < len) return {1, 1};
  for (std::size_t i = 1; i < len; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return {1, 1};
  return {len, len == 4 ? 2u : 1u};
}

// The icon: a navy rounded square with a white ring (our own drawing).
QIcon tray_icon_image() {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x19, 0x2F, 0x56));
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
  p.setPen(QPen(QColor(0xFF, 0xFF, 0xFF), 4));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(9, 9, 14, 14));
  return QIcon(pm);
}

class QtTrayBackend final : public TrayBackend {
 public:
  QtTrayBackend(MainWindow& window, std::function<Tray*()> tray) : tray_(std::move(tray)) {
    icon_ = new QSystemTrayIcon(tray_icon_image(), &window);
    menu_ = new QMenu(&window);
    icon_->setContextMenu(menu_);
    // The menu is built again at each opening: the stop item depends on the session.
    QObject::connect(menu_, &QMenu::aboutToShow, menu_, [this] { rebuild_menu(); });
    QObject::connect(icon_, &QSystemTrayIcon::activated, icon_, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::DoubleClick)
        if (Tray* t = tray_()) t->double_clicked();
    });
    // The notification area's owner, followed through XFixes on a connection of its own: lost
    // shows the window, a new owner takes the icon again.
    watch_ = SelectionWatch::notification_area();
    if (watch_ && watch_->fd() >= 0) {
      notifier_ = new QSocketNotifier(watch_->fd(), QSocketNotifier::Read, icon_);
      QObject::connect(notifier_, &QSocketNotifier::activated, icon_, [this] { take_owner_changes(); });
    }
  }
  ~QtTrayBackend() override {
    delete notifier_;
    delete icon_;
    delete menu_;
  }

  bool available() override { return QSystemTrayIcon::isSystemTrayAvailable(); }
  void show_icon(const std::string& tooltip) override {
    icon_->setToolTip(QString::fromStdString(tooltip));
    icon_->hide();
    icon_->show();
  }
  void set_tooltip(const std::string& tooltip) override { icon_->setToolTip(QString::fromStdString(tooltip)); }
  void show_balloon(const std::string& title, const std::string& text) override {
    icon_->showMessage(QString::fromStdString(title), QString::fromStdString(text), QSystemTrayIcon::Information);
  }
  void remove() override { icon_->hide(); }

 private:
  void take_owner_changes() {
    for (const std::uint64_t owner : watch_->take_changes())
      if (Tray* t = tray_()) t->area_changed(owner != 0);
    if (watch_->lost()) notifier_->setEnabled(false);  // the display went: nothing more to read
  }

  void rebuild_menu() {
    menu_->clear();
    Tray* t = tray_();
    if (!t) return;
    for (const auto& item : t->menu_items()) {
      if (item.id == 0) {
        menu_->addSeparator();
        continue;
      }
      QAction* a = menu_->addAction(QString::fromStdString(item.text));
      const int id = item.id;
      QObject::connect(a, &QAction::triggered, menu_, [this, id] {
        if (Tray* tr = tray_()) tr->choose(id);
      });
    }
  }

  std::function<Tray*()> tray_;
  QSystemTrayIcon* icon_ = nullptr;
  QMenu* menu_ = nullptr;
  std::unique_ptr<SelectionWatch> watch_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace

std::string cut_utf16_units(std::string_view utf8, std::size_t units) {
  std::size_t bytes = 0, used = 0;
  while (bytes < utf8.size()) {
    const auto [len, u] = next_code_point(utf8.substr(bytes));
    if (used + u > units) break;
    used += u;
    bytes += len;
  }
  return std::string(utf8.substr(0, bytes));
}

std::string Tray::tooltip_for(std::string_view tip) {
  std::string text(kTrayTooltipPrefix);
  text += tip;
  return cut_utf16_units(text, kTrayTooltipUnits);
}

Tray::Tray(MainWindow& window, std::unique_ptr<TrayBackend> backend, std::string tip)
    : window_(window), backend_(std::move(backend)), tip_(std::move(tip)) {}

Tray::~Tray() {
  if (backend_) backend_->remove();
}

void Tray::add() {
  // On X11 showing an icon never fails by itself; a missing notification area is the failure.
  added_ = backend_->available();
  if (added_) backend_->show_icon(tooltip_for(tip_));
}

void Tray::update(const std::string& tip, bool balloon) {
  if (tip == tip_) return;
  tip_ = tip;
  backend_->set_tooltip(tooltip_for(tip_));
  if (balloon)
    backend_->show_balloon(cut_utf16_units(kTrayBalloonTitle, kTrayTitleUnits), cut_utf16_units(tip_, kTrayBalloonUnits));
}

std::vector<Tray::MenuItem> Tray::menu_items() const {
  std::vector<MenuItem> items{{kTrayItemOpen, "호스트 관리 열기"}};
  if (session_running && session_running()) items.push_back({kTrayItemStop, "현재 연결 및 접속 대기 중지"});
  items.push_back({0, ""});
  items.push_back({kTrayItemQuit, "호스트 종료"});
  return items;
}

void Tray::choose(int id) {
  switch (id) {
    case kTrayItemOpen:
      window_.restore_and_raise();
      return;
    case kTrayItemStop:
      if (session_running && session_running() && stop_session) stop_session();
      window_.set_ending(true);
      return;
    case kTrayItemQuit:
      window_.set_ending_confirmed(true);
      window_.post(kMsgCommand, kCloseCommand);
      return;
    default:
      return;
  }
}

void Tray::double_clicked() { window_.restore_and_raise(); }

void Tray::area_changed(bool present) {
  if (!present) {
    added_ = false;
    window_.restore_and_raise();
    return;
  }
  add();
  if (!added_) window_.restore_and_raise();
}

std::unique_ptr<TrayBackend> qt_tray_backend(MainWindow& window, std::function<Tray*()> tray) {
  return std::make_unique<QtTrayBackend>(window, std::move(tray));
}

}  // namespace tir
