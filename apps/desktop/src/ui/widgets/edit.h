// Text fields. The typing limit binds what the user types or pastes only: text the program sets
// may be longer (a stored alias, the received file list), and may then be shortened by the user.
// A change of the text is reported whether the user or the program made it.
#pragma once

#include <functional>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>

#include "base/secret.h"
#include "ui/control_table.h"

namespace tir {

// The part of `inserted` that fits when `room` UTF-16 units are left, cut at a character
// boundary (a surrogate pair is kept whole or left out).
QString ui_fit_insert(const QString& inserted, qsizetype room);

// A single-line field, plain or password.
class UiLineEdit final : public QLineEdit {
 public:
  UiLineEdit(int id, QWidget* parent);

  int id() const { return id_; }
  int limit() const { return limit_; }
  // Sets the text as the program (no limit); returns whether it differed.
  bool set_program_text(const QString& text);
  // Called after every change of the text, by the user or the program.
  void on_change(std::function<void()> f) { on_change_ = std::move(f); }

  // Takes a password out of the field: its UTF-8 goes into a wiped-on-release buffer, the field's
  // own text storage is overwritten with zeros, and the field is emptied with its undo history.
  // (Copies Qt made while the text was typed, such as freed undo steps, are beyond reach.)
  SecretBuffer<char> take_secret();

 private:
  class Limit;
  int id_;
  int limit_;
  bool program_ = false;
  qsizetype accepted_ = 0;  // length of the text before the change being checked
  QString reported_;
  std::function<void()> on_change_;
};

// A multi-line field; read-only for the diagnostics log and the file list.
class UiTextEdit final : public QPlainTextEdit {
 public:
  UiTextEdit(int id, QWidget* parent);

  int id() const { return id_; }
  int limit() const { return limit_; }
  QString text() const { return toPlainText(); }
  bool set_program_text(const QString& text);
  void on_change(std::function<void()> f) { on_change_ = std::move(f); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  // Units left for an insert that replaces the current selection.
  qsizetype room() const;

  int id_;
  int limit_;
  std::function<void()> on_change_;
};

}  // namespace tir
