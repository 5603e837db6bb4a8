#include "ui/widgets/static_text.h"

#include <QPainter>

#include "ui/look.h"
#include "ui/paint.h"

namespace tir {

UiStatic::UiStatic(int id, const UiWindowLook* look, QWidget* parent)
    : QWidget(parent), id_(id), style_(ui_static_style(id)), look_(look) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

bool UiStatic::set_text(const QString& text) {
  if (text == text_) return false;
  text_ = text;
  update();
  return true;
}

QString UiStatic::shown_text() const {
  QString one_line = text_;
  one_line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  one_line.remove(QLatin1Char('\r'));
  return ui_elide_end(one_line, font(), width());
}

void UiStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (style_ == StaticStyle::Logo) {
    ui_paint_logo(p, rect(), look_ ? look_->dpi() : 96, font());
    return;
  }
  const UiStaticColours colours = ui_static_colours(id_);
  p.fillRect(rect(), ui_colour(colours.background));
  p.setFont(font());
  p.setPen(ui_colour(colours.text));
  switch (style_) {
    case StaticStyle::MultiLine:
      p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text_);
      break;
    case StaticStyle::SingleLineRight:
      p.drawText(rect(), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, shown_text());
      break;
    default:
      p.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown_text());
      break;
  }
}

}  // namespace tir
