#include "ui/qt_window_view.h"

// The session's headers before any of Qt's: Qt takes some of their names as keywords.
#include "ui/viewer/support_viewer_start.h"

#include "platform/instance_messages.h"
#include "ui/control_factory.h"
#include "ui/dialogs.h"
#include "ui/logic/password_edit.h"
#include "ui/main_window.h"
#include "ui/pages/page_ports.h"
#include "ui/tray.h"
#include "ui/widgets/edit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QTimer>

namespace tir {
namespace {

constexpr int kPollIntervalMs = 150;

}  // namespace

QtWindowView::QtWindowView(MainWindow& window) : window_(window) {}

QtWindowView::~QtWindowView() = default;

void QtWindowView::show_page(int page) { window_.set_page(static_cast<std::uint8_t>(page)); }

void QtWindowView::set_text(int id, std::string_view text) {
  // The footer's status line is the window's own (the state record and the tray read it).
  if (id == wid::kStatusLine) {
    window_.set_status_text(std::string(text));
    return;
  }
  if (UiControls* c = window_.controls()) c->set_text(id, text);
}

std::string QtWindowView::text(int id) const {
  if (UiControls* c = window_.controls()) return c->text(id);
  return {};
}

bool QtWindowView::is_empty(int id) const {
  UiControls* c = window_.controls();
  if (!c) return true;
  if (auto* e = c->line_edit(id)) return e->text().isEmpty();
  if (auto* e = c->text_edit(id)) return e->document()->isEmpty();
  return c->text(id).empty();
}

SecretString QtWindowView::take_secret(int id) {
  UiControls* c = window_.controls();
  if (!c) return {};
  if (auto* e = c->line_edit(id)) return e->take_secret();
  if (auto* e = qobject_cast<QLineEdit*>(c->widget(id))) return take_password_text(*e);
  return {};
}

void QtWindowView::set_enabled(int id, bool enabled) {
  if (UiControls* c = window_.controls()) c->set_enabled(id, enabled);
}

void QtWindowView::set_visible(int id, bool visible) {
  if (UiControls* c = window_.controls()) c->set_shown(id, visible);
}

bool QtWindowView::checked(int id) const {
  UiControls* c = window_.controls();
  if (!c) return false;
  if (auto* b = qobject_cast<QAbstractButton*>(c->widget(id))) return b->isChecked();
  return false;
}

void QtWindowView::set_checked(int id, bool on) {
  UiControls* c = window_.controls();
  if (!c) return;
  auto* b = qobject_cast<QAbstractButton*>(c->widget(id));
  if (!b || b->isChecked() == on) return;
  // Set by the program: no click is reported for it.
  const QSignalBlocker quiet(b);
  b->setCheckable(true);
  b->setChecked(on);
}

void QtWindowView::focus(int id) {
  UiControls* c = window_.controls();
  if (!c) return;
  if (QWidget* w = c->widget(id); w && w->isEnabled()) w->setFocus(Qt::OtherFocusReason);
}

int QtWindowView::selected_line(int id) const {
  UiControls* c = window_.controls();
  if (!c) return -1;
  if (QComboBox* box = c->drop_down(id)) return box->currentIndex();
  return -1;
}

void QtWindowView::set_title(std::string_view title) {
  const QString t = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
  if (window_.windowTitle() == t) return;
  window_.setWindowTitle(t);
  if (window_.on_state_changed) window_.on_state_changed();
}

void QtWindowView::set_tooltip(std::string_view text, bool balloon) {
  if (tray_) tray_->update(std::string(text), balloon);
}

void QtWindowView::restore_window() { window_.restore_and_raise(); }

void QtWindowView::hide_window() { window_.hide(); }

void QtWindowView::show_viewer() {
  if (viewers_) (void)viewers_->show_current();
}

void QtWindowView::close_window() {
  stop_poll_timer();
  window_.hide();
  window_.end_loop();
}

void QtWindowView::accept_drops(bool on) { window_.setAcceptDrops(on); }

bool QtWindowView::start_poll_timer() {
  if (!poll_) {
    poll_ = std::make_unique<QTimer>();
    poll_->setInterval(kPollIntervalMs);
    QObject::connect(poll_.get(), &QTimer::timeout, &window_, [this] {
      if (on_poll) on_poll();
    });
  }
  if (!poll_->isActive()) poll_->start();
  return poll_->isActive();
}

void QtWindowView::stop_poll_timer() {
  if (poll_) poll_->stop();
}

bool QtWindowView::poll_timer_running() const { return poll_ && poll_->isActive(); }

void QtWindowView::ask(Question question, std::function<void(bool yes)> answer) {
  if (!dialogs_) {
    if (answer) answer(false);
    return;
  }
  dialogs_->ask(false, std::move(question.caption), std::move(question.text), std::move(answer));
}

Status QtWindowView::copy_to_clipboard(std::string_view text) { return ui_copy_text_to_clipboard(text); }

void QtWindowView::post_command(int id) { window_.post(kMsgCommand, static_cast<std::uintptr_t>(id & 0xFFFF)); }

void QtWindowView::broadcast_sign_in_changed() {
  // Every main window of this user, this one included, reads the sign-in again.
  (void)instance_broadcast(kMainWindowClassName, kInstanceRefreshLogin);
}

void QtWindowView::broadcast_notes_changed() {
  (void)instance_broadcast(kMainWindowClassName, kInstanceReloadLists, own_socket_);
}

}  // namespace tir
