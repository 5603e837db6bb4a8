// The session logic's Qt view over a real main window on the offscreen platform: controls by id,
// the status line, page and title, password reads that leave neither text nor undo behind, the
// poll timer, commands posted back to the window and questions through the window's dialogs.
// The session's headers first: Qt takes some of their names as keywords.
#include "ui/logic/window_logic.h"
#include "support/ui_pages_fakes.h"
#include "ui/control_factory.h"
#include "ui/main_window.h"
#include "ui/qt_window_view.h"
#include "ui/widgets/edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

#include "support/qt_app.h"

namespace tir {
namespace {

static const bool qt_ready = testing::install_qt_app();

void drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Window {
  Window() : w({false, 96}, hooks()), built(w.build_controls().has_value()), view(w) {}
  MainWindowHooks hooks() {
    MainWindowHooks h;
    // Clicks only: edits also report program-set text.
    h.on_command = [this](MainWindow&, int id, int code) {
      if (code == kBnClicked) commands.push_back(id);
      return true;
    };
    return h;
  }

  std::vector<int> commands;
  MainWindow w;
  bool built;
  QtWindowView view;
};

TEST(QtWindowView, TextsAndStatesReachTheControlsById) {
  Window win;
  ASSERT_TRUE(win.built);
  QtWindowView& v = win.view;
  struct Case {
    int id;
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {wid::kPageZeroTitle, "static", "설치형 호스트"},
      {wid::kConnect, "button", "연결 & 시작"},
      {wid::kConnectTarget, "edit", "1234 5678"},
      {wid::kRememberPassword, "check box", "비밀번호 저장"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    v.set_text(c.id, c.text);
    EXPECT_EQ(v.text(c.id), c.text);
    v.set_enabled(c.id, false);
    EXPECT_FALSE(win.w.controls()->is_enabled(c.id));
    v.set_enabled(c.id, true);
    EXPECT_TRUE(win.w.controls()->is_enabled(c.id));
    v.set_visible(c.id, true);
    EXPECT_TRUE(win.w.controls()->is_shown(c.id));
    v.set_visible(c.id, false);
    EXPECT_FALSE(win.w.controls()->is_shown(c.id));
  }
  EXPECT_FALSE(v.is_empty(wid::kConnectTarget));
  v.set_text(wid::kConnectTarget, "");
  EXPECT_TRUE(v.is_empty(wid::kConnectTarget));

  // The status line is the window's own, which the state record and the footer show.
  v.set_text(wid::kStatusLine, "연결이 종료되었습니다.");
  EXPECT_EQ(win.w.status_text(), "연결이 종료되었습니다.");
  EXPECT_EQ(win.w.controls()->text(wid::kStatusLine), "연결이 종료되었습니다.");

  v.set_checked(wid::kRememberPassword, true);
  EXPECT_TRUE(v.checked(wid::kRememberPassword));
  v.set_checked(wid::kRememberPassword, false);
  EXPECT_FALSE(v.checked(wid::kRememberPassword));
  drain();
  EXPECT_TRUE(win.commands.empty()) << "a check set by the program is no click";

  v.show_page(page::kConnect);
  EXPECT_EQ(win.w.page(), page::kConnect);
  v.set_title("Tirnavelo · 지원받기");
  EXPECT_EQ(win.w.windowTitle().toStdString(), "Tirnavelo · 지원받기");
  EXPECT_EQ(v.selected_line(wid::kParticipants), -1);
}

TEST(QtWindowView, ReadingAPasswordLeavesNeitherTextNorUndo) {
  Window win;
  ASSERT_TRUE(win.built);
  win.w.show();
  for (int id : {wid::kConnectPassword, wid::kNewPassword, wid::kConfirmPassword, wid::kSignInPassword}) {
    SCOPED_TRACE(id);
    QLineEdit* edit = win.w.controls()->line_edit(id);
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(edit->echoMode(), QLineEdit::Normal);
    edit->setEnabled(true);
    QTest::keyClicks(edit, QStringLiteral("secret pass 1"));
    edit->insert(QString::fromUtf8("비밀"));
    ASSERT_TRUE(edit->isUndoAvailable());
    EXPECT_FALSE(win.view.is_empty(id));

    SecretString read = win.view.take_secret(id);
    EXPECT_EQ(read.view(), "secret pass 1비밀");
    EXPECT_TRUE(edit->text().isEmpty());
    EXPECT_TRUE(win.view.is_empty(id));
    EXPECT_FALSE(edit->isUndoAvailable());
    edit->undo();
    EXPECT_TRUE(edit->text().isEmpty()) << "undo brought part of the password back";
  }
  // A control that is no edit gives nothing.
  EXPECT_TRUE(win.view.take_secret(wid::kConnect).view().empty());
}

TEST(QtWindowView, PollTimerCommandsAndQuestions) {
  Window win;
  ASSERT_TRUE(win.built);
  int ticks = 0;
  win.view.on_poll = [&] { ++ticks; };
  ASSERT_TRUE(win.view.start_poll_timer());
  EXPECT_TRUE(win.view.poll_timer_running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 5000));
  win.view.stop_poll_timer();
  EXPECT_FALSE(win.view.poll_timer_running());

  // A posted command arrives later, as a click would.
  win.view.post_command(wid::kClose);
  EXPECT_TRUE(win.commands.empty());
  drain();
  EXPECT_EQ(win.commands, std::vector<int>{wid::kClose});

  // Questions go to the window's dialogs (never the viewer) and are answered later.
  std::vector<bool> answers;
  win.view.ask({"캡션", "질문"}, [&](bool yes) { answers.push_back(yes); });
  EXPECT_EQ(answers, std::vector<bool>{false}) << "without dialogs the answer is No";
  test::FakePageDialogs dialogs;
  win.view.set_dialogs(&dialogs);
  win.view.ask({"캡션", "질문"}, [&](bool yes) { answers.push_back(yes); });
  ASSERT_EQ(dialogs.asks.size(), 1u);
  EXPECT_FALSE(dialogs.asks[0].on_viewer);
  EXPECT_EQ(dialogs.asks[0].caption, "캡션");
  EXPECT_EQ(dialogs.asks[0].text, "질문");
  dialogs.answer(true);
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));

  win.w.show();
  drain();
  win.view.hide_window();
  EXPECT_FALSE(win.w.isVisible());
  win.view.restore_window();
  EXPECT_TRUE(win.w.isVisible());
  win.view.close_window();
  EXPECT_FALSE(win.w.isVisible());
  EXPECT_TRUE(win.w.loop_ended());
}

}  // namespace
}  // namespace tir
