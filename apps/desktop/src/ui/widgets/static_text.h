// A static text that paints itself: its background and text colours by id, one line cut with an end
// ellipsis (or right-aligned, or word-wrapped over several lines), never treating "&" specially;
// the logo control draws the brand mark.
#pragma once

#include <QString>
#include <QWidget>

#include "ui/control_table.h"

namespace tir {

class UiWindowLook;

class UiStatic final : public QWidget {
 public:
  UiStatic(int id, const UiWindowLook* look, QWidget* parent);

  int id() const { return id_; }
  StaticStyle style() const { return style_; }
  const QString& text() const { return text_; }
  // Changes the text; returns whether it differed (only then is it repainted).
  bool set_text(const QString& text);
  // The text as it is drawn in one line at the current width and font (single-line styles).
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int id_;
  StaticStyle style_;
  const UiWindowLook* look_;
  QString text_;
};

}  // namespace tir
