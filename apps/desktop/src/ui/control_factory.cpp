#include "ui/control_factory.h"

#include <algorithm>
#include <array>

#include <QCheckBox>
#include <QComboBox>
#include <QPalette>
#include <QScrollBar>
#include <QTreeWidget>

#include "ui/look.h"
#include "ui/paint.h"
#include "ui/widgets/button.h"
#include "ui/widgets/edit.h"
#include "ui/widgets/list_view.h"
#include "ui/widgets/static_text.h"

namespace tir {
namespace {

QString from_utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::string to_utf8(const QString& s) {
  const QByteArray b = s.toUtf8();
  return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// An "&" in a check box's label is shown, not taken as a shortcut mark.
QString literal_label(const QString& s) {
  QString out = s;
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

QString shown_label(const QString& s) {
  QString out = s;
  out.replace(QStringLiteral("&&"), QStringLiteral("&"));
  return out;
}

// Text and background of fields and check boxes by id, as static texts have them.
void apply_static_palette(QWidget* w, int id, bool base_too) {
  const UiStaticColours c = ui_static_colours(id);
  QPalette pal = w->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    pal.setColor(group, QPalette::WindowText, ui_colour(c.text));
    pal.setColor(group, QPalette::Window, ui_colour(c.background));
    if (base_too) {
      pal.setColor(group, QPalette::Text, ui_colour(c.text));
      pal.setColor(group, QPalette::Base, ui_colour(c.background));
    }
  }
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

constexpr std::array kIconButtons = {106, 121, 157, 158, 185, 188, 202, 250, 251, 254, 255, 272,
                                     1004, 1010, 1011, 1012, 1013};

}  // namespace

int ui_control_id_of(const QObject* object) {
  if (!object) return 0;
  const QVariant v = object->property(kUiControlIdProperty);
  return v.isValid() ? v.toInt() : 0;
}

bool UiControls::keeps_icon_font(int id) {
  return std::find(kIconButtons.begin(), kIconButtons.end(), id) != kIconButtons.end();
}

UiControls::UiControls(QWidget* window, const UiWindowLook& look, UiControlEvents events)
    : window_(window), look_(look), events_(std::move(events)) {
  for (const ui_control_record& rec : ui_control_table()) {
    QWidget* w = create(rec);
    w->setObjectName(QStringLiteral("control-%1").arg(rec.id));
    w->setProperty(kUiControlIdProperty, rec.id);
    w->setGeometry(0, 0, 0, 0);
    w->hide();
    by_id_.emplace(rec.id, w);
    set_font(rec.id, rec.font);
  }
}

QWidget* UiControls::create(const ui_control_record& rec) {
  const int id = rec.id;
  const QString caption = from_utf8(rec.text);
  switch (rec.kind) {
    case ControlKind::Static: {
      auto* s = new UiStatic(id, &look_, window_);
      s->set_text(caption);
      return s;
    }
    case ControlKind::Button: {
      auto* b = new UiButton(id, &look_, window_);
      b->set_caption(caption);
      QObject::connect(b, &QAbstractButton::clicked, b, [this, id] {
        if (events_.command) events_.command(id, kBnClicked);
      });
      return b;
    }
    case ControlKind::Edit: {
      const EditStyle style = ui_edit_style(id);
      if (style == EditStyle::MultiLine || style == EditStyle::ReadOnlyMultiLine) {
        auto* e = new UiTextEdit(id, window_);
        // Read-only fields take the static texts' colours; editable ones keep the field colours.
        if (style == EditStyle::ReadOnlyMultiLine) apply_static_palette(e, id, true);
        e->set_program_text(caption);
        e->on_change([this, id] {
          if (events_.command) events_.command(id, kEnChange);
        });
        return e;
      }
      auto* e = new UiLineEdit(id, window_);
      e->set_program_text(caption);
      e->on_change([this, id] {
        if (events_.command) events_.command(id, kEnChange);
      });
      return e;
    }
    case ControlKind::DropDown: {
      auto* c = new QComboBox(window_);
      c->setEditable(false);
      c->setFocusPolicy(Qt::StrongFocus);
      // Only the user's choice is reported; lines set by the program are not.
      QObject::connect(c, &QComboBox::activated, c, [this, id](int) {
        if (events_.command) events_.command(id, kCbnSelChange);
      });
      return c;
    }
    case ControlKind::CheckBox: {
      auto* c = new QCheckBox(literal_label(caption), window_);
      apply_static_palette(c, id, false);
      c->setFocusPolicy(Qt::StrongFocus);
      QObject::connect(c, &QAbstractButton::clicked, c, [this, id] {
        if (events_.command) events_.command(id, kBnClicked);
      });
      return c;
    }
    case ControlKind::ListView: {
      auto* l = new UiListView(window_);
      QStringList columns;
      for (std::string_view c : ui_history_columns()) columns << from_utf8(c);
      l->setHeaderLabels(columns);
      QObject::connect(l, &QTreeWidget::itemSelectionChanged, l, [this, id] {
        if (events_.list_item_changed) events_.list_item_changed(id);
      });
      return l;
    }
    case ControlKind::ScrollBar: {
      auto* s = new QScrollBar(Qt::Vertical, window_);
      s->setFocusPolicy(Qt::StrongFocus);
      QObject::connect(s, &QAbstractSlider::actionTriggered, s, [this, id](int action) {
        int code = -1;
        switch (action) {
          case QAbstractSlider::SliderSingleStepSub: code = kSbLineUp; break;
          case QAbstractSlider::SliderSingleStepAdd: code = kSbLineDown; break;
          case QAbstractSlider::SliderPageStepSub: code = kSbPageUp; break;
          case QAbstractSlider::SliderPageStepAdd: code = kSbPageDown; break;
          case QAbstractSlider::SliderToMinimum: code = kSbTop; break;
          case QAbstractSlider::SliderToMaximum: code = kSbBottom; break;
          case QAbstractSlider::SliderMove: code = kSbThumbTrack; break;
          default: break;
        }
        if (code >= 0 && events_.vertical_scroll) events_.vertical_scroll(id, code);
      });
      QObject::connect(s, &QAbstractSlider::sliderReleased, s, [this, id] {
        if (events_.vertical_scroll) events_.vertical_scroll(id, kSbThumbPosition);
      });
      return s;
    }
    case ControlKind::None:
      break;
  }
  return new QWidget(window_);
}

QWidget* UiControls::widget(int id) const {
  const auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second.data();
}

UiButton* UiControls::button(int id) const { return dynamic_cast<UiButton*>(widget(id)); }
UiStatic* UiControls::static_text(int id) const { return dynamic_cast<UiStatic*>(widget(id)); }
UiLineEdit* UiControls::line_edit(int id) const { return dynamic_cast<UiLineEdit*>(widget(id)); }
UiTextEdit* UiControls::text_edit(int id) const { return dynamic_cast<UiTextEdit*>(widget(id)); }
QComboBox* UiControls::drop_down(int id) const { return dynamic_cast<QComboBox*>(widget(id)); }
QCheckBox* UiControls::check_box(int id) const { return dynamic_cast<QCheckBox*>(widget(id)); }
QTreeWidget* UiControls::list_view(int id) const { return dynamic_cast<QTreeWidget*>(widget(id)); }
QScrollBar* UiControls::scroll_bar(int id) const { return dynamic_cast<QScrollBar*>(widget(id)); }

std::string UiControls::text(int id) const {
  if (auto* s = static_text(id)) return to_utf8(s->text());
  if (auto* b = button(id)) return to_utf8(b->caption());
  if (auto* e = line_edit(id)) return to_utf8(e->text());
  if (auto* e = text_edit(id)) return to_utf8(e->text());
  if (auto* c = check_box(id)) return to_utf8(shown_label(c->text()));
  return {};
}

bool UiControls::set_text(int id, std::string_view utf8) {
  const QString t = from_utf8(utf8);
  if (auto* s = static_text(id)) return s->set_text(t);
  if (auto* b = button(id)) return b->set_caption(t);
  if (auto* e = line_edit(id)) return e->set_program_text(t);
  if (auto* e = text_edit(id)) return e->set_program_text(t);
  if (auto* c = check_box(id)) {
    const QString label = literal_label(t);
    if (c->text() == label) return false;
    c->setText(label);
    return true;
  }
  return false;
}

bool UiControls::is_shown(int id) const {
  QWidget* w = widget(id);
  return w && !w->isHidden();
}

bool UiControls::set_shown(int id, bool shown) {
  QWidget* w = widget(id);
  if (!w || w->isHidden() == !shown) return false;
  w->setVisible(shown);
  if (window_) window_->update();  // cards behind some controls depend on them
  return true;
}

bool UiControls::is_enabled(int id) const {
  QWidget* w = widget(id);
  return w && w->isEnabled();
}

bool UiControls::set_enabled(int id, bool enabled) {
  QWidget* w = widget(id);
  if (!w || w->isEnabled() == enabled) return false;
  w->setEnabled(enabled);
  return true;
}

std::intptr_t UiControls::user_data(int id) const {
  auto* b = button(id);
  return b ? b->user_data() : 0;
}

bool UiControls::set_user_data(int id, std::intptr_t value) {
  auto* b = button(id);
  return b && b->set_user_data(value);
}

void UiControls::set_font(int id, int index) {
  QWidget* w = widget(id);
  if (!w) return;
  if (auto* b = button(id); b && keeps_icon_font(id)) b->set_icon_font(true);
  w->setFont(look_.fonts().at(index));
  w->update();
}

void UiControls::move(int id, const UiRect& r) {
  QWidget* w = widget(id);
  if (!w) return;
  if (auto* c = drop_down(id)) {
    // The field is as high as its font needs; the record's height is the field plus its list.
    const int field = std::min(r.h, c->sizeHint().height());
    const int line = std::max(1, c->fontMetrics().height() + 4);
    c->setMaxVisibleItems(std::max(1, (r.h - field) / line));
    w->setGeometry(r.x, r.y, r.w, field);
    return;
  }
  w->setGeometry(r.x, r.y, r.w, r.h);
}

void UiControls::place_all() {
  for (const ui_control_record& rec : ui_control_table()) {
    set_font(rec.id, rec.font);
    move(rec.id, ui_record_rect(rec, look_.dpi()));
  }
}

void UiControls::show_page(std::uint8_t page) {
  for (const ui_control_record& rec : ui_control_table()) {
    if (rec.page == kNoPage) continue;
    set_shown(rec.id, rec.page == page);
  }
}

}  // namespace tir
