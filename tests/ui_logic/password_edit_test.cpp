// A password edit after it was read: empty, and undo brings nothing back (offscreen Qt).
#include "ui/logic/password_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>

namespace tir {
namespace {

TEST(PasswordEdit, ReadEmptiesTheFieldAndItsUndoHistory) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "ui_logic_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QLineEdit edit;
  edit.setEchoMode(QLineEdit::Password);
  edit.insert(QString::fromUtf8("비밀 password 1"));
  edit.insert(QString::fromUtf8("2"));
  ASSERT_TRUE(edit.isUndoAvailable());

  SecretString read = take_password_text(edit);
  EXPECT_EQ(read.view(), "비밀 password 12");
  EXPECT_TRUE(edit.text().isEmpty());
  EXPECT_FALSE(edit.isUndoAvailable());
  edit.undo();
  EXPECT_TRUE(edit.text().isEmpty()) << "undo restored part of the password";
  EXPECT_FALSE(edit.isRedoAvailable());
}

}  // namespace
}  // namespace tir
