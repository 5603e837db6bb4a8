// The support viewer as the main window starts it for an agent session, offscreen: the session's
// view turned into the toolbar's facts, the memo page's texts from the history, and the whole
// start: the window opens with the first video, the main window is told, the title follows the
// customer's name, the close question ends the support through the main window, the memo is read
// and saved through the window's jobs, and the window goes once the thread has ended.
#include <gtest/gtest.h>

// Before Qt's headers: the session's records have a member named like Qt's "signals" keyword.
#include "ui/viewer/support_viewer_start.h"
#include "ui/viewer/support_viewer_window.h"
#include "viewer/viewer_run.h"

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QWidget>

#include "base/runtime.h"
#include "screen/vp8_stream.h"
#include "support/ui_logic_fakes.h"
#include "support/viewer_session.h"

namespace tir {
namespace {

// The program's QApplication is installed by support_viewer_window_test.cpp.

using namespace viewer_ctl;

// Runs the GUI thread's queued calls until `pred` holds (or 15 s have passed).
bool gui_eventually(const std::function<bool()>& pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    if (pred()) return true;
    QTest::qWait(2);
  }
  return pred();
}

ParticipantView customer_row(std::string name) {
  ParticipantView row;
  row.key = "peer-c";
  row.name = std::move(name);
  row.viewing = true;
  return row;
}

TEST(ViewerSessionFacts, FollowTheCustomersLineAndTheView) {
  struct Case {
    const char* name;
    std::function<void(SessionView&)> make;
    std::function<void(ViewerSessionFacts&)> expect;
  };
  const auto label = std::make_shared<const PeerLabel>(PeerLabel{"고객 PC · D-1234", "srv", "D-1234", "PC"});
  const Case cases[] = {
      {"no line yet", [](SessionView&) {}, [](ViewerSessionFacts&) {}},
      {"a join request is not the customer",
       [](SessionView& v) {
         ParticipantView r = customer_row("요청자");
         r.join_requested = true;
         r.controlling = true;
         v.participants.push_back(r);
       },
       [](ViewerSessionFacts&) {}},
      {"the placeholder name is no name", [](SessionView& v) { v.participants.push_back(customer_row("고객 PC")); },
       [](ViewerSessionFacts& f) { f.control_allowed = true; }},
      {"name cleaned, control held, transfer running",
       [](SessionView& v) {
         ParticipantView r = customer_row("김\u202E고객");
         r.controlling = true;
         r.files_ready = true;
         r.receiving = true;
         r.file_text = "a.txt 42%";
         v.participants.push_back(r);
       },
       [](ViewerSessionFacts& f) {
         f.customer_name = "김고객";
         f.holds_control = true;
         f.control_allowed = true;
         f.transfers_allowed = true;
         f.transfer_running = true;
         f.transfer_status = "a.txt 42%";
       }},
      {"offer and retry",
       [](SessionView& v) {
         ParticipantView r = customer_row("김고객");
         r.viewing = false;
         r.batch_offer = std::shared_ptr<const BatchOffer>(reinterpret_cast<const BatchOffer*>(&r), [](const BatchOffer*) {});
         r.retry_possible = true;
         v.participants.push_back(r);
       },
       [](ViewerSessionFacts& f) {
         f.customer_name = "김고객";
         f.files_offered = true;
         f.retry_possible = true;
       }},
      {"view-wide facts",
       [&](SessionView& v) {
         v.diagnostics = "ICE";
         v.relayed = true;
         v.clipboard_off = true;
         v.clipboard_available = true;
         v.paused = true;
         v.handover_targets = {{"p2", "이상담"}};
         v.control_elsewhere = true;
         v.control_pending = true;
         v.history_session = "h-1";
         v.peer_label = label;
       },
       [](ViewerSessionFacts& f) {
         f.history_entry = "h-1";
         f.diagnostics = "ICE";
         f.relayed = true;
         f.clipboard_on = false;
         f.clipboard_changeable = true;
         f.paused = true;
         f.other_agents = {{"p2", "이상담"}};
         f.other_holds_control = true;
         f.request_waiting = true;
       }},
      {"history entry without the PC's label has no note key",
       [](SessionView& v) { v.history_session = "h-1"; }, [](ViewerSessionFacts&) {}},
      {"an ended view allows nothing",
       [](SessionView& v) {
         ParticipantView r = customer_row("김고객");
         r.controlling = true;
         r.files_ready = true;
         v.participants.push_back(r);
         v.ended = true;
       },
       [](ViewerSessionFacts& f) { f.customer_name = "김고객"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionView view;
    c.make(view);
    ViewerSessionFacts expected;
    c.expect(expected);
    EXPECT_EQ(viewer_session_facts(view), expected);
  }
  SessionView keyed;
  keyed.history_session = "h-9";
  keyed.peer_label = label;
  auto key = viewer_note_key(keyed);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->server, "srv");
  EXPECT_EQ(key->address, "D-1234");
  EXPECT_EQ(key->session, "h-9");
}

History line(std::string session, std::string address, std::string time, std::string note,
             std::string computer = "PC-1") {
  History h;
  h.session = std::move(session);
  h.time = std::move(time);
  h.server = "srv";
  h.address = std::move(address);
  h.computer = std::move(computer);
  h.event = "접속 · 고객 승인";
  h.note = std::move(note);
  return h;
}

TEST(PanelNoteEntry, HeadingPreviousNoteAndMissingLine) {
  const std::vector<History> lines = {
      line("h-0", "D-1", "2026-12-01 10:00:00", "첫 메모"),
      line("h-1", "D-2", "2026-12-02 10:00:00", "다른 PC의 메모"),
      line("h-2", "D-1", "2026-12-03 10:00:00", "  \n "),
      line("h-3", "D-1", "2026-12-04 10:00:00", "지금 메모", "회계팀-PC"),
  };
  Contact aliased;
  aliased.server = "srv";
  aliased.address = "D-1";
  aliased.name = "회계팀-PC";
  aliased.alias = "경리 김대리 자리 컴퓨터 (2층 창가 쪽)";
  Contact named = aliased;
  named.alias.clear();
  struct Case {
    const char* name;
    std::vector<Contact> contacts;
    HistoryKey key;
    std::string heading, previous, note;
  };
  const Case cases[] = {
      {"no contact: the line's computer; nearest older noted line of the same PC",
       {}, {"srv", "D-1", "h-3"}, "회계팀-PC\n상담 2026-12-04 10:00:00", "이전 상담   2026-12-01 10:00:00   첫 메모",
       "지금 메모"},
      {"the contact's alias, shortened to 22", {aliased}, {"srv", "D-1", "h-3"},
       shorten_for_display("경리 김대리 자리 컴퓨터 (2층 창가 쪽)", 22) + "\n상담 2026-12-04 10:00:00",
       "이전 상담   2026-12-01 10:00:00   첫 메모", "지금 메모"},
      {"the contact's name without alias; nothing older", {named}, {"srv", "D-1", "h-0"},
       "회계팀-PC\n상담 2026-12-01 10:00:00", "이전 상담   작성된 메모 없음", "첫 메모"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = panel_note_entry(lines, c.contacts, c.key);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->heading, c.heading);
    EXPECT_EQ(entry->previous, c.previous);
    EXPECT_EQ(entry->note, c.note);
  }
  auto missing = panel_note_entry(lines, {}, HistoryKey{"srv", "D-1", "h-9"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "상담 이력을 찾을 수 없습니다.");
}

using testing::one_monitor;

// A support viewer started as the driver starts it, with fakes around it.
struct StartHarness {
  StartHarness() {
    SupportViewerHost host;
    host.post = [](std::function<void()> f) { QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection); };
    host.jobs = &jobs;
    host.notes.load = [this](const HistoryKey& key) -> Result<PanelNoteEntry> {
      loads.push_back(key.session);
      if (load_error) return fail(Error(*load_error));
      return PanelNoteEntry{"김고객\n상담 오늘", "이전 상담   작성된 메모 없음", "저장된 메모"};
    };
    host.notes.save = [this](const HistoryKey& key, const std::string& start, const std::string& text) -> Status {
      saves.push_back(key.session + "|" + start + "|" + text);
      if (save_error) return fail(Error(*save_error));
      return {};
    };
    host.notes.set_show_notes = [](bool) -> Status { return {}; };
    host.notes.show_notes = [this] { return show_notes; };
    host.post_command = [this](int id) { posted.push_back(id); };
    host.viewer_opened = [this](QWidget* w) { opened.push_back(w); };
    host.viewer_gone = [this] { ++gone; };
    host.files_dropped = [this](std::vector<std::string> paths) { dropped = std::move(paths); };
    host.notes_changed = [this] { ++notes_changed; };
    viewers = std::make_unique<SupportViewers>(std::move(host));

    auto [stop_tx, stop_rx] = StopSignal::create();
    stop_reader.emplace(std::move(stop_rx));
    SessionStart start;
    start.viewer = true;
    start.title_label = "D-1234";
    start.commands = commands;
    start.viewer_stop = stop_tx.clone();
    start.viewer_view = view_tx.subscribe();
    window_stop.emplace(std::move(stop_tx));
    link = viewers->start(start);
  }
  ~StartHarness() {
    // The session side lets go first, as a session that ended does.
    link = AgentViewerLink{};
    frames = Sender<ReceivedFrame>();
    viewers.reset();
    QCoreApplication::processEvents();
  }

  SupportViewerWindow& window() { return *viewers->current(); }
  // Hands the viewer a video session showing `colour`.
  void send_video(std::uint32_t colour) {
    auto session = testing::make_viewer_session(stream.next(colour, true));
    frames = std::move(session.frames);
    status = std::move(session.status);
    ASSERT_TRUE(link.events->blocking_send(std::move(session.start)));
  }
  void set_view(const std::function<void(SessionView&)>& change) { view_tx.send_modify(change); }
  std::string title() { return window().widget()->windowTitle().toStdString(); }

  test::ManualWindowJobs jobs;
  std::pair<Sender<CallEvent>, Receiver<CallEvent>> queue = make_queue<CallEvent>(128);
  Sender<CallEvent>& commands = queue.first;
  WatchSender<SessionView> view_tx = make_watch(SessionView{}).first;
  std::optional<StopSignal::Setter> window_stop;
  std::optional<StopSignal::Receiver> stop_reader;
  std::unique_ptr<SupportViewers> viewers;
  AgentViewerLink link;
  testing::Stream stream{320, 180};
  Sender<ReceivedFrame> frames;
  WatchSender<ViewerStatus> status;

  std::vector<int> posted;
  std::vector<QWidget*> opened;
  int gone = 0;
  int notes_changed = 0;
  std::vector<std::string> dropped;
  std::vector<std::string> loads, saves;
  std::optional<std::string> load_error, save_error;
  bool show_notes = false;
};

TEST(SupportViewerStart, OpensWithTheFirstPictureFollowsTheViewAndGoesWithItsThread) {
  StartHarness h;
  ASSERT_NE(h.viewers->current(), nullptr);
  ASSERT_TRUE(h.link.events);
  ASSERT_TRUE(h.link.display_list);
  EXPECT_FALSE(h.window().widget()->isVisible()) << "nothing shows before the first video";

  h.link.display_list->send(one_monitor());
  h.send_video(0x2050A0);
  ASSERT_TRUE(gui_eventually([&] { return !h.opened.empty(); }));
  EXPECT_EQ(h.opened, std::vector<QWidget*>{h.window().widget()});
  EXPECT_TRUE(h.window().widget()->isVisible());
  ASSERT_TRUE(gui_eventually([&] { return h.window().state().picture.has_value(); }));
  EXPECT_EQ(h.title().rfind("Tirnavelo · 고객 D-1234 · ", 0), 0u) << h.title();

  // The customer's name arrives: the title is rebuilt on it; the toolbar follows the view.
  h.set_view([](SessionView& v) {
    ParticipantView r = customer_row("김고객");
    r.controlling = true;
    v.participants.push_back(r);
  });
  ASSERT_TRUE(gui_eventually([&] { return h.title().rfind("Tirnavelo · 고객 김고객 · ", 0) == 0; })) << h.title();
  EXPECT_EQ(h.window().control_text(kControl), "제어 중");

  // The test build's record of the viewer window.
  const auto state = nlohmann::json::parse(h.viewers->state_json());
  EXPECT_EQ(state["open"], true);
  EXPECT_EQ(state["title"], h.title());
  EXPECT_EQ(state["visible"], true);
  EXPECT_EQ(state["zoom"], 0);
  EXPECT_EQ(state["controls"]["1012"]["text"], "제어 중");
  EXPECT_EQ(state["canvas"].size(), 4u);

  // The session side lets go: the thread ends, the window goes, the main window is told; the
  // session is not stopped by the viewer.
  h.link = AgentViewerLink{};
  h.frames = Sender<ReceivedFrame>();
  ASSERT_TRUE(gui_eventually([&] { return h.gone == 1; }));
  EXPECT_EQ(h.viewers->current(), nullptr);
  EXPECT_EQ(h.viewers->count(), 0u);
  EXPECT_EQ(h.viewers->state_json(), R"({"open":false})");
  EXPECT_FALSE(h.stop_reader->read());
}

TEST(SupportViewerStart, CloseQuestionsYesEndsTheSupportThroughTheMainWindow) {
  StartHarness h;
  h.link.display_list->send(one_monitor());
  h.send_video(0x2050A0);
  ASSERT_TRUE(gui_eventually([&] { return !h.opened.empty(); }));

  for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
    h.window().widget()->close();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(gui_eventually([&] {
      const auto boxes = h.window().widget()->findChildren<QMessageBox*>();
      box = boxes.isEmpty() ? nullptr : boxes.front();
      return box && box->isVisible();
    }));
    EXPECT_EQ(box->windowTitle().toStdString(), "지원 종료 확인");
    box->button(answer)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(h.window().widget()->isVisible()) << "the window never closes by itself";
    EXPECT_EQ(h.posted, answer == QMessageBox::Yes ? std::vector<int>{142} : std::vector<int>{});
    QTest::qWait(10);
  }
  EXPECT_FALSE(h.stop_reader->read());

  // A window that reads as closed (the agent's close in the console sense) stops the session.
  h.window().end();
  ASSERT_TRUE(gui_eventually([&] { return h.gone == 1; }));
  EXPECT_TRUE(h.stop_reader->read());
}

TEST(SupportViewerStart, MemoIsReadAndSavedThroughTheWindowsJobs) {
  StartHarness h;
  h.show_notes = true;
  const auto label = std::make_shared<const PeerLabel>(PeerLabel{"김고객 · D-1234", "srv", "D-1234", "김고객-PC"});
  h.set_view([&](SessionView& v) {
    v.participants.push_back(customer_row("김고객"));
    v.history_session = "h-1";
    v.peer_label = label;
  });
  ASSERT_TRUE(gui_eventually([&] { return !h.jobs.queued.empty(); }));
  h.jobs.run_all();
  EXPECT_EQ(h.loads, std::vector<std::string>{"h-1"});
  EXPECT_EQ(h.window().control_text(kMemoEdit), "저장된 메모");
  EXPECT_EQ(h.window().control_text(kMemoHeading), "김고객\n상담 오늘");
  EXPECT_TRUE(h.window().control(kMemo)->isEnabled());

  // A later view of the same session reads nothing again.
  h.set_view([](SessionView& v) { v.diagnostics = "ICE"; });
  ASSERT_TRUE(gui_eventually([&] { return h.window().control_text(kDiagnosticsLog) == "ICE"; }));
  EXPECT_TRUE(h.jobs.queued.empty());

  // Typing, then a command: the save goes through a job with the note it started from.
  auto* memo = static_cast<QPlainTextEdit*>(h.window().control(kMemoEdit));
  memo->moveCursor(QTextCursor::End);
  memo->insertPlainText(QString::fromUtf8(" 추가"));
  h.window().command(kRefresh);
  ASSERT_EQ(h.jobs.queued.size(), 1u);
  h.jobs.run_all();
  EXPECT_EQ(h.saves, std::vector<std::string>{"h-1|저장된 메모|저장된 메모 추가"});
  EXPECT_EQ(h.notes_changed, 1);
  EXPECT_EQ(h.window().control_text(kMemoStatus), "상담원 PC에 저장됨");

  // The next save starts from the text saved; a failure shows and keeps the text unsaved.
  h.save_error = "다른 창에서 이 메모를 수정했습니다. 작성 내용을 복사한 뒤 이력에서 확인하세요.";
  memo->insertPlainText(QString::fromUtf8("!"));
  h.window().command(kRefresh);
  h.jobs.run_all();
  EXPECT_EQ(h.saves.back(), "h-1|저장된 메모 추가|저장된 메모 추가!");
  EXPECT_EQ(h.window().control_text(kMemoStatus), *h.save_error);
  EXPECT_TRUE(h.window().memo_unsaved());

  // The first picture reopens the memo page the agent left open.
  h.link.display_list->send(one_monitor());
  h.send_video(0x2050A0);
  ASSERT_TRUE(gui_eventually([&] { return !h.opened.empty() && !h.jobs.queued.empty(); }));
  h.jobs.run_all();
  EXPECT_TRUE(h.window().state().panel_open);
  EXPECT_EQ(h.window().state().open_tool, kMemo);

  // The viewer ends with typing unsaved: it is saved a last time.
  h.save_error.reset();
  h.link = AgentViewerLink{};
  h.frames = Sender<ReceivedFrame>();
  ASSERT_TRUE(gui_eventually([&] { return h.gone == 1; }));
  ASSERT_EQ(h.jobs.queued.size(), 1u);
  h.jobs.run_all();
  EXPECT_EQ(h.saves.back(), "h-1|저장된 메모 추가|저장된 메모 추가!");
}

TEST(SupportViewerStart, AHistoryLineThatCannotBeReadDisablesTheMemo) {
  StartHarness h;
  h.load_error = "상담 이력을 찾을 수 없습니다.";
  h.set_view([](SessionView& v) {
    v.history_session = "h-1";
    v.peer_label = std::make_shared<const PeerLabel>(PeerLabel{"x", "srv", "D-1234", "PC"});
  });
  ASSERT_TRUE(gui_eventually([&] { return !h.jobs.queued.empty(); }));
  h.jobs.run_all();
  EXPECT_EQ(h.window().control_text(kMemoStatus), "상담 이력을 찾을 수 없습니다.");
  EXPECT_FALSE(h.window().control(kMemoEdit)->isEnabled());
}

// The driver starts a viewer for agent sessions only and hands its link (start channel and the
// monitor list) to the session's runner.
TEST(SupportViewerStart, DriverPassesTheViewersLinkToTheRunner) {
  auto runtime = Runtime::single_threaded();
  for (const bool agent : {true, false}) {
    SCOPED_TRACE(agent);
    int starts = 0;
    std::vector<bool> runner_links;
    RealDriverSetup setup;
    setup.runtime = runtime.get();
    setup.start_viewer = [&](SessionStart& start) {
      ++starts;
      EXPECT_EQ(start.title_label, "D-1234");
      AgentViewerLink link;
      link.events = std::make_shared<ViewerEventSender>(make_queue<ViewerStart>(1).first);
      link.display_list = make_watch<std::optional<DisplayList>>(std::nullopt).first;
      return link;
    };
    setup.make_runner = [&](AgentViewerLink link) -> SessionRunner {
      runner_links.push_back(link.events && link.display_list);
      return [](ConnectRequest, StopSignal::Receiver, WatchSender<SessionView>, Sender<CallEvent>,
                Receiver<CallEvent>&) -> Task<Status> { co_return Status{}; };
    };
    RealWindowDriver driver(std::move(setup));
    auto [stop, stop_rx] = StopSignal::create();
    auto [ctx, crx] = make_queue<CallEvent>(128);
    SessionStart start;
    start.stop = std::move(stop_rx);
    start.view = make_watch(SessionView{}).first;
    start.commands = ctx;
    start.command_rx = std::move(crx);
    start.viewer = agent;
    start.title_label = "D-1234";
    driver.spawn_session(std::move(start));
    EXPECT_EQ(starts, agent ? 1 : 0);
    EXPECT_EQ(runner_links, std::vector<bool>{agent});
  }
}

}  // namespace
}  // namespace tir
