// An own-painted push button. Its caption is kept apart from QAbstractButton's text, so an "&"
// in a caption (a PC's name, say) is shown as it is and makes no keyboard shortcut.
#pragma once

#include <cstdint>

#include <QAbstractButton>
#include <QString>

#include "ui/paint.h"

namespace tir {

class UiWindowLook;

class UiButton final : public QAbstractButton {
 public:
  UiButton(int id, const UiWindowLook* look, QWidget* parent);

  int id() const { return id_; }
  const QString& caption() const { return caption_; }
  // Changes the caption; returns whether it differed (only then is it repainted).
  bool set_caption(const QString& caption);

  // The selected mark of list rows and tabs (non-zero: selected).
  std::intptr_t user_data() const { return user_data_; }
  bool set_user_data(std::intptr_t value);

  // Whether the button keeps the icon font and draws its glyph.
  bool icon_font() const { return icon_font_; }
  void set_icon_font(bool on);

  // What the painter is given now.
  UiButtonLook look() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int id_;
  const UiWindowLook* look_;
  QString caption_;
  std::intptr_t user_data_ = 0;
  bool icon_font_ = false;
};

}  // namespace tir
