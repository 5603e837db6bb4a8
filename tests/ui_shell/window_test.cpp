// The main window's own behaviour on the offscreen platform: private messages in posting order
// from any thread, the hand-over and close messages with and without a tray, the close button,
// input routing through the window, registered drops only, and the tray icon against a fake
// notification area.
// Session control's headers first: Qt takes some of their names as keywords.
#include "ui/dialogs_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/qt_app.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/tray.h"

namespace tir {
namespace {

static const bool qt_ready = testing::install_qt_app();

// Lets the posted events of the window run.
void drain() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Recorder {
  std::vector<WindowMessage> messages;
  std::vector<ShellAction> actions;
  std::vector<int> commands;
  MainWindowHooks hooks() {
    MainWindowHooks h;
    h.on_message = [this](MainWindow&, const WindowMessage& m) { messages.push_back(m); };
    h.on_action = [this](MainWindow&, ShellAction a) { actions.push_back(a); };
    h.on_command = [this](MainWindow&, int id, int) {
      commands.push_back(id);
      return true;
    };
    return h;
  }
};

TEST(MainWindowShell, ClientSizeFollowsTheDpi) {
  struct Case {
    int dpi, w, h;
  };
  for (const Case c : {Case{96, 920, 480}, Case{120, 1150, 600}, Case{144, 1380, 720}}) {
    MainWindow w({false, c.dpi}, {});
    EXPECT_EQ(w.width(), c.w) << c.dpi;
    EXPECT_EQ(w.height(), c.h) << c.dpi;
    EXPECT_EQ(w.windowTitle().toStdString(), "Tirnavelo · 원격 지원");
  }
}

TEST(MainWindowShell, MessagesFromOtherThreadsArriveInPostingOrder) {
  Recorder rec;
  auto poster = std::make_shared<ShellPoster>();
  // Posted before the window exists: delivered first, in order.
  ASSERT_TRUE(poster->post(kMsgReloadLists, 1, 0));
  ASSERT_TRUE(poster->post(kMsgJobResult, 2, 0));
  MainWindow w({}, rec.hooks(), poster);
  std::thread a([&] {
    for (std::uintptr_t i = 3; i < 200; ++i) ASSERT_TRUE(poster->post(kMsgJobResult, i, -static_cast<std::intptr_t>(i)));
  });
  a.join();
  drain();
  ASSERT_EQ(rec.messages.size(), 199u);
  for (std::size_t i = 0; i < rec.messages.size(); ++i) EXPECT_EQ(rec.messages[i].wparam, i + 1);
  EXPECT_EQ(rec.messages[0].message, kMsgReloadLists);
  EXPECT_EQ(rec.messages[5], (WindowMessage{kMsgJobResult, 6, -6}));
}

TEST(MainWindowShell, PostingFailsOnceTheWindowHasGone) {
  std::shared_ptr<WindowPoster> poster;
  {
    MainWindow w({}, {});
    poster = w.poster();
    EXPECT_TRUE(poster->post(kMsgReloadLists, 0, 0));
  }
  EXPECT_FALSE(poster->post(kMsgReloadLists, 0, 0));
  drain();
}

TEST(MainWindowShell, HandOverAndCloseForInstallNeedTheTray) {
  for (const bool tray : {false, true}) {
    SCOPED_TRACE(tray);
    Recorder rec;
    MainWindow w({tray, 96}, rec.hooks());
    w.set_has_tray(tray);
    w.post(kMsgHandOver);
    drain();
    EXPECT_EQ(w.isVisible(), tray) << "only the tray window comes to the front";
    w.post(kMsgCloseForInstall);
    drain();
    EXPECT_EQ(w.ending_confirmed(), tray);
    EXPECT_EQ(rec.commands, tray ? std::vector<int>{kCloseCommand} : std::vector<int>{});
    for (const auto& m : rec.messages)
      EXPECT_EQ(m.message, kMsgRefreshLogin) << "hand-over and close are the shell's own, not passed on";
  }
}

TEST(MainWindowShell, TheCloseButtonSendsTheCloseCommand) {
  Recorder rec;
  MainWindow w({}, rec.hooks());
  w.show();
  EXPECT_FALSE(w.close()) << "the window is never closed directly";
  drain();
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(rec.commands, std::vector<int>{kCloseCommand});
}

TEST(MainWindowShell, WithoutSessionLogicTheCloseCommandEndsTheLoopOrHidesToTheTray) {
  {
    MainWindow w({}, {});
    w.post(kMsgCommand, kCloseCommand);
    drain();
    EXPECT_TRUE(w.loop_ended());
  }
  {
    MainWindow w({true, 96}, {});
    w.set_has_tray(true);
    w.show();
    w.post(kMsgCommand, kCloseCommand);
    drain();
    EXPECT_FALSE(w.loop_ended());
    EXPECT_FALSE(w.isVisible()) << "hidden to the tray";
    w.post(kMsgCloseForInstall);
    drain();
    EXPECT_TRUE(w.loop_ended());
  }
}

TEST(MainWindowShell, KeysAndWheelPassTheRoutingFirst) {
  Recorder rec;
  MainWindow w({}, rec.hooks());
  auto* search = new QLineEdit(&w);
  search->setProperty(kControlIdProperty, 181);
  auto* other = new QLineEdit(&w);
  other->setProperty(kControlIdProperty, 122);
  w.show();
  QApplication::setActiveWindow(&w);
  w.set_page(3);
  search->setFocus();
  drain();

  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(search, &down);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(search, &esc);
  drain();
  EXPECT_EQ(rec.actions, std::vector<ShellAction>{ShellAction::BookSelectDown});
  EXPECT_EQ(rec.commands, std::vector<int>{164});

  // Page 2: Enter in the code edit posts "고객 PC에 연결" and the edit still gets the key.
  rec.actions.clear();
  rec.commands.clear();
  w.set_page(2);
  other->setFocus();
  drain();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(other, &enter);
  drain();
  EXPECT_EQ(rec.commands, std::vector<int>{123});

  // Two half turns to the right on page 2 move the strip once.
  for (int i = 0; i < 2; ++i) {
    QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(-60, 0), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(other, &wheel);
  }
  drain();
  EXPECT_EQ(rec.actions, std::vector<ShellAction>{ShellAction::StripRight});
}

TEST(MainWindowShell, OnlyRegisteredDropListsAreHonoured) {
  Recorder rec;
  MainWindow w({}, rec.hooks());
  const auto handle = w.register_drop({"/tmp/a"});
  w.post(kMsgDrop, handle + 100);  // a handle this process never made
  w.post(kMsgDrop, handle);
  drain();
  ASSERT_EQ(rec.messages.size(), 1u);
  EXPECT_EQ(rec.messages[0].wparam, handle);
  EXPECT_EQ(w.take_drop(handle), (std::vector<std::string>{"/tmp/a"}));
  EXPECT_EQ(w.take_drop(handle), std::nullopt) << "taken once";

  // Without session logic a drop is refused where no session runs.
  MainWindow bare({}, {});
  bare.post(kMsgDrop, bare.register_drop({"/tmp/b"}));
  drain();
  EXPECT_EQ(bare.status_text(), "지원 세션에서 파일을 보내세요.");
}

// ---- tray --------------------------------------------------------------------------------

struct FakeArea final : TrayBackend {
  struct Log {
    bool present = true;
    std::vector<std::string> calls;
  };
  explicit FakeArea(std::shared_ptr<Log> l) : log(std::move(l)) {}
  bool available() override { return log->present; }
  void show_icon(const std::string& tip) override { log->calls.push_back("show " + tip); }
  void set_tooltip(const std::string& tip) override { log->calls.push_back("tip " + tip); }
  void show_balloon(const std::string& title, const std::string& text) override {
    log->calls.push_back("balloon " + title + " | " + text);
  }
  void remove() override { log->calls.push_back("remove"); }
  std::shared_ptr<Log> log;
};

TEST(TrayIcon, TextsAreCutAtCodePointBoundaries) {
  struct Case {
    const char* rule;
    std::string text;
    std::size_t units;
    std::string expected;
  };
  const std::string syllables = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "가";
    return s;
  }();
  const Case cases[] = {
      {"short text stays", "abc", 127, "abc"},
      {"ASCII at the limit", std::string(130, 'a'), 127, std::string(127, 'a')},
      {"syllables are one unit each", syllables, 63, syllables.substr(0, 63 * 3)},
      {"an emoji that would straddle the limit goes", "ab😀", 3, "ab"},
      {"an emoji that fits stays", "ab😀", 4, "ab😀"},
      {"invalid bytes count one each", "a\xff\xfe" "b", 3, "a\xff\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(cut_utf16_units(c.text, c.units), c.expected);
  }
  // The tooltip: prefix plus as much of 200 syllables as fits 127 units.
  const std::string tooltip = Tray::tooltip_for(syllables);
  EXPECT_EQ(tooltip, std::string(kTrayTooltipPrefix) + syllables.substr(0, (127 - 16) * 3));
}

TEST(TrayIcon, SameTipTwiceShowsOneBalloon) {
  auto log = std::make_shared<FakeArea::Log>();
  MainWindow w({true, 96}, {});
  Tray tray(w, std::make_unique<FakeArea>(log), "접속 대기 중지");
  tray.add();
  EXPECT_TRUE(tray.added());
  tray.update("상담원 1명 연결 중", true);
  tray.update("상담원 1명 연결 중", true);
  std::string long_tip;
  for (int i = 0; i < 200; ++i) long_tip += "나";
  tray.update(long_tip, true);
  ASSERT_EQ(log->calls.size(), 5u);
  EXPECT_EQ(log->calls[0], "show Tirnavelo 호스트 · 접속 대기 중지");
  EXPECT_EQ(log->calls[1], "tip Tirnavelo 호스트 · 상담원 1명 연결 중");
  EXPECT_EQ(log->calls[2], "balloon Tirnavelo 원격 지원 | 상담원 1명 연결 중");
  EXPECT_EQ(log->calls[4], "balloon Tirnavelo 원격 지원 | " + long_tip.substr(0, 200 * 3))
      << "the balloon takes up to 255 units";
}

TEST(TrayIcon, MenuFollowsTheSessionAndItsChoicesAct) {
  auto log = std::make_shared<FakeArea::Log>();
  Recorder rec;
  MainWindow w({true, 96}, rec.hooks());
  w.set_has_tray(true);
  Tray tray(w, std::make_unique<FakeArea>(log), "접속 대기 중지");
  bool running = false;
  int stops = 0;
  tray.session_running = [&] { return running; };
  tray.stop_session = [&] { ++stops; };
  using Item = Tray::MenuItem;
  EXPECT_EQ(tray.menu_items(), (std::vector<Item>{{1, "호스트 관리 열기"}, {0, ""}, {3, "호스트 종료"}}));
  running = true;
  EXPECT_EQ(tray.menu_items(),
            (std::vector<Item>{{1, "호스트 관리 열기"}, {2, "현재 연결 및 접속 대기 중지"}, {0, ""}, {3, "호스트 종료"}}));

  tray.choose(2);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(w.ending());
  tray.choose(1);
  EXPECT_TRUE(w.isVisible());
  tray.choose(3);
  drain();
  EXPECT_TRUE(w.ending_confirmed());
  EXPECT_EQ(rec.commands, std::vector<int>{kCloseCommand});
}

TEST(TrayIcon, WithoutANotificationAreaTheWindowShows) {
  auto log = std::make_shared<FakeArea::Log>();
  log->present = false;
  MainWindow w({true, 96}, {});
  Tray tray(w, std::make_unique<FakeArea>(log), "접속 대기 중지");
  tray.add();
  EXPECT_FALSE(tray.added());
  EXPECT_TRUE(log->calls.empty()) << "nothing to show an icon in";

  // An area appears: the icon comes back with the current tip; it goes: the window shows.
  log->present = true;
  tray.update("상담원 대기 중", false);
  tray.area_changed(true);
  EXPECT_TRUE(tray.added());
  EXPECT_EQ(log->calls.back(), "show Tirnavelo 호스트 · 상담원 대기 중");
  EXPECT_FALSE(w.isVisible());
  log->present = false;
  tray.area_changed(false);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(tray.added());
}

}  // namespace
}  // namespace tir

namespace tir {
namespace {

// ---- dialogs -----------------------------------------------------------------------------

TEST(Dialogs, PasswordMentions) {
  struct Case {
    const char* text;
    bool mentions;
  };
  for (const Case c : {Case{"비밀번호", true}, Case{"비밀번호가 틀렸습니다.", true}, Case{"기기 비밀번호 저장", true},
                       Case{"비밀 번호", false}, Case{"password", false}, Case{"", false}}) {
    EXPECT_EQ(ui_text_mentions_password(c.text), c.mentions) << c.text;
  }
}

TEST(Dialogs, ItemTextChangesOnlyWhenItDiffers) {
  QWidget parent;
  auto* edit = new QLineEdit(&parent);
  edit->setProperty(kControlIdProperty, 122);
  int changes = 0;
  QObject::connect(edit, &QLineEdit::textChanged, edit, [&] { ++changes; });
  EXPECT_TRUE(ui_set_item_text(parent, 122, "접속 코드"));
  EXPECT_TRUE(ui_set_item_text(parent, 122, "접속 코드"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(edit->text().toStdString(), "접속 코드");
  EXPECT_FALSE(ui_set_item_text(parent, 999, "x")) << "no such control";
  EXPECT_TRUE(ui_enable_item(parent, 122, false));
  EXPECT_FALSE(edit->isEnabled());
}

// Answers the next file dialog from the event loop: types `name` and accepts, or cancels.
void answer_next_dialog(const std::optional<QString>& name) {
  QTimer::singleShot(50, [name] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QFileDialog*>(w);
      if (!d || !d->isVisible()) continue;
      if (name) {
        d->selectFile(*name);
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
      } else {
        static_cast<QDialog*>(d)->done(QDialog::Rejected);
      }
      return;
    }
    answer_next_dialog(name);  // not shown yet
  });
}

TEST(Dialogs, CancelledDialogsGiveNoChoiceOnAnyThread) {
  // (The chosen path itself is checked with a typed name on Xvfb.)
  answer_next_dialog(std::nullopt);
  auto cancelled = ui_pick_send_or_save_file(false);
  ASSERT_TRUE(cancelled) << "a cancel is no error";
  EXPECT_EQ(*cancelled, std::nullopt);

  // From another thread the dialog still runs on the GUI thread, which the caller waits for.
  answer_next_dialog(std::nullopt);
  std::optional<Result<std::optional<std::string>>> from_pool;
  std::atomic<bool> done{false};
  std::thread pool([&] {
    from_pool = ui_file_picker()(FilePick::SaveFolder);
    done = true;
  });
  // processEvents returns at once when nothing is pending, so the loop runs on a deadline (not a
  // count) until the other thread has its answer; joining earlier would wait for a dialog that
  // only this thread can show.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(done) << "the dialog asked from another thread was never answered";
  pool.join();
  ASSERT_TRUE(from_pool && *from_pool);
  EXPECT_EQ(**from_pool, std::nullopt);
}

}  // namespace
}  // namespace tir
