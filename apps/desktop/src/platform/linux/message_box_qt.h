// The program's message boxes: plain text (never markup, whatever a peer's name holds) and the
// Korean button captions set by the program itself, not taken from a translation package. Yes
// and No keep the Y and N keys, as the Korean system boxes do.
#pragma once

#include <QAbstractButton>
#include <QKeySequence>
#include <QMessageBox>
#include <QString>

namespace tir {

inline void set_korean_buttons(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  struct Caption {
    QMessageBox::StandardButton button;
    const char* text;
    const char* key;
  };
  static constexpr Caption captions[] = {
      {QMessageBox::Yes, "예", "Y"},
      {QMessageBox::No, "아니요", "N"},
      {QMessageBox::Ok, "확인", nullptr},
      {QMessageBox::Cancel, "취소", nullptr},
  };
  for (const auto& c : captions) {
    if (QAbstractButton* b = box.button(c.button)) {
      b->setText(QString::fromUtf8(c.text));
      if (c.key) b->setShortcut(QKeySequence(QString::fromLatin1(c.key)));
    }
  }
}

}  // namespace tir
