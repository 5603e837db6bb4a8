// The viewer's windows mark themselves while one of their editors has the keyboard, so the
// clipboard does not take local typing for the program's UI in front.
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "platform/linux/local_input_qt.h"
#include "support/eventually.h"
#include "support/qt_app.h"
// Xlib's macros come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

static const bool qt_ready = tir::testing::install_qt_app_on_xvfb();

namespace tir {
namespace {

TEST(LocalInput, AWindowIsMarkedWhileOneOfItsEditorsHasTheKeyboard) {
  auto clip = open_x11_clipboard(::getenv("DISPLAY"));
  ASSERT_TRUE(clip);
  Display* d = XOpenDisplay(::getenv("DISPLAY"));
  ASSERT_TRUE(d);
  const Atom mark = XInternAtom(d, std::string(kLocalInputProperty).c_str(), False);

  QWidget window;
  window.setWindowTitle("Tirnavelo · 고객 테스트");
  auto* line = new QLineEdit(&window);
  auto* memo = new QPlainTextEdit(&window);
  memo->move(0, 40);
  auto* button = new QPushButton("확인", &window);
  button->move(0, 200);
  follow_local_input(&window);
  window.resize(300, 300);
  window.show();
  window.activateWindow();
  auto marked = [&] {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, static_cast<Window>(window.winId()), mark, 0, 1, False, AnyPropertyType, &type, &format, &n,
                       &after, &data);
    if (data) XFree(data);
    return type != None;
  };
  auto settles = [&](bool want) {
    return testing::eventually([&] {
      QApplication::processEvents();
      return marked() == want;
    });
  };
  button->setFocus();
  ASSERT_TRUE(testing::eventually([&] {
    QApplication::processEvents();
    return clip->foreground_is_own_ui();
  })) << "the window is ours and nobody types in it";
  line->setFocus();
  EXPECT_TRUE(settles(true));
  EXPECT_FALSE(clip->foreground_is_own_ui());
  memo->setFocus();
  EXPECT_TRUE(settles(true));
  button->setFocus();
  EXPECT_TRUE(settles(false));
  EXPECT_TRUE(clip->foreground_is_own_ui());
  XCloseDisplay(d);
}

}  // namespace
}  // namespace tir
