#include "ui/widgets/edit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QValidator>

#include <algorithm>
#include <string>

#include "base/utf8.h"

namespace tir {

QString ui_fit_insert(const QString& inserted, qsizetype room) {
  if (room <= 0) return {};
  if (inserted.size() <= room) return inserted;
  qsizetype keep = room;
  if (inserted.at(keep - 1).isHighSurrogate()) --keep;
  return inserted.left(keep);
}

// Keeps the user's changes within the limit: a change that grows the text past
// max(limit, length before the change) loses the excess of what was inserted, which ends at the
// cursor. Text the program sets passes as it is.
class UiLineEdit::Limit final : public QValidator {
 public:
  explicit Limit(UiLineEdit* edit) : QValidator(edit), edit_(edit) {}

  State validate(QString& input, int& pos) const override {
    if (edit_->program_) return Acceptable;
    const qsizetype allowed = std::max<qsizetype>(edit_->limit_, edit_->accepted_);
    if (input.size() <= allowed) return Acceptable;
    const qsizetype excess = input.size() - allowed;
    qsizetype end = std::clamp<qsizetype>(pos, 0, input.size());
    qsizetype start = std::max<qsizetype>(0, end - excess);
    if (end - start < excess) end = std::min<qsizetype>(input.size(), start + excess);
    // Never split a surrogate pair at either end of the cut.
    if (start > 0 && start < input.size() && input.at(start).isLowSurrogate()) --start;
    if (end < input.size() && input.at(end).isLowSurrogate()) ++end;
    input.remove(start, end - start);
    pos = static_cast<int>(start);
    return Acceptable;
  }

 private:
  UiLineEdit* edit_;
};

UiLineEdit::UiLineEdit(int id, QWidget* parent)
    : QLineEdit(parent), id_(id), limit_(ui_edit_limit(id)) {
  setTextMargins(kEditMargin, 0, kEditMargin, 0);
  if (ui_edit_style(id) == EditStyle::Password) setEchoMode(QLineEdit::Password);
  const std::string_view cue = ui_edit_cue_banner(id);
  if (!cue.empty()) setPlaceholderText(QString::fromUtf8(cue.data(), static_cast<qsizetype>(cue.size())));
  setValidator(new Limit(this));
  setContextMenuPolicy(Qt::DefaultContextMenu);
  connect(this, &QLineEdit::textChanged, this, [this](const QString& now) {
    accepted_ = now.size();
    // A change cut back to what was there is no change.
    if (now == reported_) return;
    reported_ = now;
    if (on_change_) on_change_();
  });
}

bool UiLineEdit::set_program_text(const QString& text) {
  if (text == this->text()) return false;
  program_ = true;
  setText(text);
  program_ = false;
  return true;
}

SecretBuffer<char> UiLineEdit::take_secret() {
  const QString shared = text();  // shares the field's own storage
  std::string utf8;
  utf8.reserve(static_cast<std::size_t>(shared.size()) * 3 + 1);  // no reallocation leaves a copy
  for (qsizetype i = 0; i < shared.size(); ++i) {
    char32_t cp = shared.at(i).unicode();
    if (QChar::isHighSurrogate(cp) && i + 1 < shared.size() && shared.at(i + 1).isLowSurrogate()) {
      cp = QChar::surrogateToUcs4(shared.at(i), shared.at(i + 1));
      ++i;
    } else if (QChar::isSurrogate(cp)) {
      cp = 0xFFFD;
    }
    utf8_append(utf8, cp);
  }
  SecretBuffer<char> out = SecretBuffer<char>::take(utf8);
  if (!shared.isEmpty()) {
    auto* storage = const_cast<QChar*>(shared.constData());
    std::fill(storage, storage + shared.size(), QChar(0));
  }
  program_ = true;
  setText(QString());  // also clears the undo history
  program_ = false;
  return out;
}

UiTextEdit::UiTextEdit(int id, QWidget* parent)
    : QPlainTextEdit(parent), id_(id), limit_(ui_edit_limit(id)) {
  setViewportMargins(kEditMargin, 0, kEditMargin, 0);
  setReadOnly(ui_edit_style(id) == EditStyle::ReadOnlyMultiLine);
  setTabChangesFocus(true);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  connect(this, &QPlainTextEdit::textChanged, this, [this] {
    if (on_change_) on_change_();
  });
}

bool UiTextEdit::set_program_text(const QString& text) {
  if (text == toPlainText()) return false;
  setPlainText(text);
  return true;
}

qsizetype UiTextEdit::room() const {
  const QTextCursor c = textCursor();
  const qsizetype length = toPlainText().size() - (c.selectionEnd() - c.selectionStart());
  return limit_ - length;
}

void UiTextEdit::keyPressEvent(QKeyEvent* event) {
  if (!isReadOnly()) {
    const bool line_break = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const QString typed = event->text();
    const bool printable = !typed.isEmpty() && typed.at(0).isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    if (line_break || printable) {
      const qsizetype need = line_break ? 1 : typed.size();
      if (need > room()) return;  // no room: the key does nothing
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

void UiTextEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (!isReadOnly() && !event->commitString().isEmpty()) {
    const QString fits = ui_fit_insert(event->commitString(), room());
    if (fits.size() != event->commitString().size()) {
      QInputMethodEvent cut(event->preeditString(), event->attributes());
      cut.setCommitString(fits, event->replacementStart(), event->replacementLength());
      QPlainTextEdit::inputMethodEvent(&cut);
      return;
    }
  }
  QPlainTextEdit::inputMethodEvent(event);
}

void UiTextEdit::insertFromMimeData(const QMimeData* source) {
  if (isReadOnly() || !source) return;
  const QString fits = ui_fit_insert(source->text(), room());
  if (!fits.isEmpty()) insertPlainText(fits);
}

}  // namespace tir
