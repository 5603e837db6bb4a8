#include "ui/widgets/button.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/look.h"

namespace tir {

UiButton::UiButton(int id, const UiWindowLook* look, QWidget* parent)
    : QAbstractButton(parent), id_(id), look_(look) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
}

bool UiButton::set_caption(const QString& caption) {
  if (caption == caption_) return false;
  caption_ = caption;
  update();
  return true;
}

bool UiButton::set_user_data(std::intptr_t value) {
  if (value == user_data_) return false;
  user_data_ = value;
  update();
  return true;
}

void UiButton::set_icon_font(bool on) {
  if (on == icon_font_) return;
  icon_font_ = on;
  update();
}

UiButtonLook UiButton::look() const {
  UiButtonLook b;
  b.id = id_;
  b.caption = caption_;
  b.page = look_ ? look_->page() : kNoPage;
  b.pressed = isDown();
  b.enabled = isEnabled();
  b.focused = hasFocus();
  b.user_data = user_data_;
  b.icon_font = icon_font_;
  b.font = font();
  b.dpi = look_ ? look_->dpi() : 96;
  if (look_) b.icons = look_->fonts().at(kFontIcons);
  return b;
}

void UiButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  ui_paint_button(p, rect(), look());
}

void UiButton::keyPressEvent(QKeyEvent* event) {
  // Enter on the focused button presses it, as the keyboard does in a dialog.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

}  // namespace tir
