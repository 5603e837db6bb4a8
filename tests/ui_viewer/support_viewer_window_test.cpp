// The support-mode viewer window offscreen: toolbar and panel placed as the layout says at 96 and
// 144 DPI, the picture painted where the canvas geometry puts it, zoom and middle-button panning
// kept from the customer, commands routed to the window, the run loop or the main window, the
// memo's save before the end of support, and full screen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

// Before Qt's headers: the session's records have a member named like Qt's "signals" keyword.
#include "ui/viewer/support_viewer_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QDropEvent>
#include <QUrl>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include "support/qt_app.h"

namespace tir {
namespace {

static const bool qt_ready = testing::install_qt_app();

using namespace viewer_ctl;

struct WindowHarness {
  explicit WindowHarness(int dpi = 96) {
    hooks.post_main = [this](int id) { posted.push_back(id); };
    hooks.save_memo = [this](std::string note, std::function<void(std::optional<std::string>)> done) {
      saved.push_back(note);
      if (hold_saves) {
        held.push_back(std::move(done));
      } else {
        done(memo_error);
      }
    };
    window = std::make_unique<SupportViewerWindow>(link, hooks);
    window->set_dpi_override(dpi);
    window->open("Tirnavelo · 고객 김고객", 1280, 720);
    settle();
  }
  ~WindowHarness() {
    window.reset();
    QCoreApplication::processEvents();
  }

  // Runs the queued calls and lets the slides finish.
  void settle() {
    for (int k = 0; k < 4; ++k) {
      QCoreApplication::processEvents();
      QTest::qWait(60);
    }
    QCoreApplication::processEvents();
  }
  QWidget* canvas() { return static_cast<QMainWindow*>(window->widget())->centralWidget(); }
  std::vector<ViewerCommand> queued() {
    std::vector<ViewerCommand> out;
    while (auto c = link->commands.take()) out.push_back(*c);
    return out;
  }
  void click(int id) {
    auto* b = dynamic_cast<QAbstractButton*>(window->control(id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
    QCoreApplication::processEvents();
  }
  void mouse(QEvent::Type type, Qt::MouseButton button, QPoint at, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), canvas()->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas(), &e);
  }

  std::shared_ptr<ViewerSupportLink> link = std::make_shared<ViewerSupportLink>();
  SupportViewerWindow::Hooks hooks;
  std::unique_ptr<SupportViewerWindow> window;
  std::vector<int> posted;
  std::vector<std::string> saved;
  std::optional<std::string> memo_error;
  // Saves held back until the test answers them.
  bool hold_saves = false;
  std::vector<std::function<void(std::optional<std::string>)>> held;
};

TEST(SupportViewerWindow, ControlsSitWhereTheLayoutPutsThemAt96And144Dpi) {
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    WindowHarness h(dpi);
    DisplayList list;
    list.items = {{"A", 1920, 1080, true}, {"B", 1280, 1024, false}, {"C", 800, 600, false}};
    list.selected = "B";
    list.quality = QualityMode::Auto;
    h.link->toolbar.publish(list_toolbar(list, false));
    h.link->toolbar_changed();
    h.window->command(kMemo);
    h.settle();

    const QSize size = h.canvas()->size();
    PanelLayoutState expected_state;
    expected_state.panel_open = true;
    expected_state.panel_from = 1.0;
    expected_state.open_tool = kMemo;
    expected_state.monitor_count = 3;
    const auto expected = panel_layout(expected_state, size.width(), size.height(), dpi, Clock::TimePoint{} + std::chrono::hours(1));
    ASSERT_TRUE(expected);
    for (const auto* list_of : {&expected->toolbar, &expected->panel}) {
      for (const ControlPlacement& c : *list_of) {
        QWidget* w = h.window->control(c.id);
        ASSERT_NE(w, nullptr) << c.id;
        EXPECT_EQ(w->isVisible(), c.visible) << c.id;
        if (c.visible) {
          EXPECT_EQ(w->geometry(), QRect(c.rect.x, c.rect.y, c.rect.width, c.rect.height)) << c.id;
        }
      }
    }
    EXPECT_EQ(h.window->state().strips, expected->strips());
    EXPECT_EQ(h.window->control_text(kPanelTitle), "상담 메모");
    EXPECT_EQ(h.window->control_text(kMonitor), "모니터 2  ▾");
    EXPECT_FALSE(h.window->control(kMonitor2)->isEnabled());
    EXPECT_TRUE(h.window->control(kMonitor3)->isEnabled());
    EXPECT_GE(h.canvas()->minimumWidth(), dpi_scale(404, dpi));
  }
}

TEST(SupportViewerWindow, PictureIsPaintedWhereTheCanvasPutsIt) {
  WindowHarness h;
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(std::size_t{1920} * 1080, 0xFFFF0000u);
  h.window->show_shared_picture(1920, 1080, pixels);
  h.settle();
  const QImage shot = h.canvas()->grab().toImage();
  const SupportViewerWindow::State st = h.window->state();
  ASSERT_TRUE(st.picture);
  CanvasView v;
  v.client_width = h.canvas()->width();
  v.client_height = h.canvas()->height();
  v.strips = st.strips;
  v.picture_width = 1920;
  v.picture_height = 1080;
  const auto placed = canvas_placement(v, true, pixels->size());
  ASSERT_TRUE(placed);
  EXPECT_EQ(*st.picture, placed->rect);
  EXPECT_TRUE(placed->shrink);
  const CanvasRect& r = placed->rect;
  // The box filter of a shrink may round a channel down by a step or two.
  const auto reddish = [](QRgb c) { return qRed(c) >= 250 && qGreen(c) <= 3 && qBlue(c) <= 3; };
  EXPECT_TRUE(reddish(shot.pixel(r.x + r.width / 2, r.y + r.height / 2)));
  EXPECT_TRUE(reddish(shot.pixel(r.x + 2, r.y + 2)));
  EXPECT_EQ(shot.pixel(3, 3), 0xFF192F56u);  // the toolbar strip
  if (r.y > 0) {
    EXPECT_EQ(shot.pixel(r.x + 10, r.y - 1), 0xFF000000u);
  }

  // The run's one-pixel placeholder covers the whole picture area.
  const std::uint32_t navy = 0x0017232D;
  h.window->show_picture(1, 1, std::span<const std::uint32_t>(&navy, 1));
  h.settle();
  const QImage placeholder = h.canvas()->grab().toImage();
  EXPECT_EQ(placeholder.pixel(r.x + 2, 1), 0xFF17232Du);
  EXPECT_EQ(placeholder.pixel(r.x + r.width / 2, r.y + r.height / 2), 0xFF17232Du);
  EXPECT_FALSE(h.window->state().picture);

  // Input maps through the rectangle painted; outside the picture nothing maps.
  auto p = h.window->picture_point(1920, 1080, r.x, r.y);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, (PicturePoint{0.0, 0.0}));
  EXPECT_FALSE(h.window->picture_point(1920, 1080, 3, 3));
}

TEST(SupportViewerWindow, ZoomAndMiddleButtonPanningStayInTheWindow) {
  WindowHarness h;
  auto pixels = std::make_shared<std::vector<std::uint32_t>>(std::size_t{1920} * 1080, 0xFF00FF00u);
  h.window->show_shared_picture(1920, 1080, pixels);
  h.settle();
  h.window->command(1024);
  h.settle();
  EXPECT_EQ(h.window->state().zoom, 200);
  EXPECT_EQ(h.window->control_text(kZoom), "확대 · 200%  ▾");
  EXPECT_TRUE(h.queued().empty());

  const QPoint start(600, 300);
  h.mouse(QEvent::MouseButtonPress, Qt::MiddleButton, start, Qt::MiddleButton);
  h.mouse(QEvent::MouseMove, Qt::NoButton, start + QPoint(120, 40), Qt::MiddleButton);
  h.mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, start + QPoint(120, 40), Qt::NoButton);
  EXPECT_EQ(h.window->state().pan_x, 120);
  EXPECT_EQ(h.window->state().pan_y, 40);
  EXPECT_TRUE(h.window->input().take_all().empty()) << "the middle button is not forwarded";

  h.mouse(QEvent::MouseButtonPress, Qt::LeftButton, start, Qt::LeftButton);
  const auto records = h.window->input().take_all();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], ViewerInputRecord::down(false, 600, 300));

  // A new zoom starts centred; at fit the middle button does not pan.
  h.window->command(1020);
  EXPECT_EQ(h.window->state().pan_x, 0);
  h.mouse(QEvent::MouseButtonPress, Qt::MiddleButton, start, Qt::MiddleButton);
  h.mouse(QEvent::MouseMove, Qt::NoButton, start + QPoint(50, 50), Qt::MiddleButton);
  h.mouse(QEvent::MouseButtonRelease, Qt::MiddleButton, start + QPoint(50, 50), Qt::NoButton);
  EXPECT_EQ(h.window->state().pan_x, 0);
}

TEST(SupportViewerWindow, CommandsGoWhereTheyBelong) {
  WindowHarness h;
  ViewerSessionFacts f;
  f.control_allowed = true;
  f.transfers_allowed = true;
  f.clipboard_changeable = true;
  h.window->set_session_facts(f);

  h.click(kRefresh);
  h.click(kSharp);  // disabled until a monitor list arrives
  h.click(kControl);
  h.click(kSendFiles);
  h.click(kClipboard);
  h.click(kNewWindow);
  EXPECT_EQ(h.queued(), (std::vector<ViewerCommand>{{kRefresh, {}}, {kViewerSessionCommand, "request"}}));
  EXPECT_EQ(h.posted, (std::vector<int>{kSendFiles, kClipboard, kNewWindow}));

  h.click(kToolbarToggle);
  h.settle();
  EXPECT_FALSE(h.window->state().toolbar_open);
  EXPECT_EQ(h.window->state().strips.left, 0);
  EXPECT_EQ(h.window->control_text(kToolbarToggle), "›");

  h.click(kDiagnostics);
  h.settle();
  EXPECT_TRUE(h.window->state().panel_open);
  EXPECT_EQ(h.window->state().open_tool, kDiagnostics);
  h.click(kPanelClose);
  h.settle();
  EXPECT_FALSE(h.window->state().panel_open);
  EXPECT_TRUE(h.queued().empty());

  // A control held while another agent takes part: the hand-over popup's choice is queued with
  // the peer captured when it opened.
  f.holds_control = true;
  f.other_agents = {{"peer-b", "이상담"}};
  h.window->set_session_facts(f);
  EXPECT_EQ(h.window->control_text(kControl), "조작 넘기기");
  EXPECT_TRUE(h.window->control(kControl)->isEnabled());
  h.click(kControl);
  QMenu* menu = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
  }
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text().toStdString(), "이상담 · peer 님에게 넘기기");
  // The list changes while the menu is open: the choice still goes to the agent it showed.
  f.other_agents = {{"peer-c", "박상담"}};
  h.window->set_session_facts(f);
  menu->actions()[0]->trigger();
  EXPECT_EQ(h.queued(), (std::vector<ViewerCommand>{{kViewerSessionCommand, "pass peer-b"}}));
  menu->close();
}

TEST(SupportViewerWindow, StateRecordCarriesZoomFullScreenAndTheToolbar) {
  WindowHarness h;
  h.window->command(1022);
  const auto j = nlohmann::json::parse(h.window->state_json());
  EXPECT_EQ(j["zoom"], 125);
  EXPECT_EQ(j["full_screen"], false);
  EXPECT_EQ(j["controls"]["1016"]["text"], "확대 · 125%  ▾");
  EXPECT_EQ(j["controls"]["1012"]["enabled"], false);
  EXPECT_EQ(j["controls"]["1014"]["shown"], true);
  EXPECT_EQ(j["strips"][0], h.window->state().strips.left);
}

TEST(SupportViewerWindow, AFailingMemoSaveHoldsBackOnlyTheFirstEndOfSupport) {
  WindowHarness h;
  h.window->set_memo("h-1", "김고객 · 오늘", "이전 상담   없음", "메모");
  auto* memo = static_cast<QPlainTextEdit*>(h.window->control(kMemoEdit));
  EXPECT_EQ(memo->toPlainText().toStdString(), "메모");
  memo->moveCursor(QTextCursor::End);
  memo->insertPlainText(QString::fromUtf8(" 추가"));
  // A new view of the same session never overwrites unsaved typing.
  h.window->set_memo("h-2", "김고객 · 오늘", "이전 상담   없음", "다른 메모");
  EXPECT_EQ(memo->toPlainText().toStdString(), "메모 추가");

  h.memo_error = "메모를 저장하지 못했습니다.";
  h.click(kRefresh);
  EXPECT_EQ(h.queued().size(), 1u) << "other commands still run";
  EXPECT_EQ(h.window->control_text(kMemoStatus), "메모를 저장하지 못했습니다.");
  h.click(kEndSupport);
  EXPECT_TRUE(h.posted.empty());
  h.click(kEndSupport);
  EXPECT_EQ(h.posted, std::vector<int>{142});
  EXPECT_EQ(h.saved.back(), "메모 추가");

  // Saved: the status says so and the end goes at once.
  h.memo_error.reset();
  h.posted.clear();
  memo->insertPlainText(QString::fromUtf8("!"));
  h.click(kEndSupport);
  EXPECT_EQ(h.posted, std::vector<int>{142});
  EXPECT_EQ(h.window->control_text(kMemoStatus), "상담원 PC에 저장됨");
}

TEST(SupportViewerWindow, EndOfSupportWaitsForTheMemoSaveStillRunning) {
  struct Case {
    const char* name;
    std::optional<std::string> result;
    std::vector<int> posted;
  };
  const Case cases[] = {
      {"saved", std::nullopt, {142}},
      {"failed", std::string("보관 기간이 지난 상담입니다."), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowHarness h;
    h.hold_saves = true;
    h.window->set_memo("h-1", "김고객", "이전 상담   없음", "");
    auto* memo = static_cast<QPlainTextEdit*>(h.window->control(kMemoEdit));
    memo->insertPlainText(QString::fromUtf8("메모"));
    EXPECT_TRUE(h.window->memo_unsaved());
    h.click(kEndSupport);
    ASSERT_EQ(h.held.size(), 1u);
    // Another command meanwhile starts no second save and runs at once.
    h.click(kRefresh);
    EXPECT_EQ(h.held.size(), 1u);
    EXPECT_EQ(h.queued().size(), 1u);
    EXPECT_TRUE(h.posted.empty());
    h.held.front()(c.result);
    EXPECT_EQ(h.posted, c.posted);
    EXPECT_EQ(h.window->memo_unsaved(), c.result.has_value());
    EXPECT_EQ(h.window->control_text(kMemoStatus), c.result ? *c.result : "상담원 PC에 저장됨");
  }
}

TEST(SupportViewerWindow, FullScreenCoversTheScreenAndLeavingRestores) {
  WindowHarness h;
  QWidget* frame = h.window->widget();
  const QRect before = frame->geometry();
  h.window->command(kFullScreen);
  h.settle();
  EXPECT_TRUE(h.window->state().full_screen);
  EXPECT_EQ(frame->geometry(), frame->screen()->geometry());
  EXPECT_TRUE(frame->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(h.window->state().toolbar_open);
  h.window->command(kFullScreen);
  h.settle();
  EXPECT_FALSE(h.window->state().full_screen);
  EXPECT_EQ(frame->geometry(), before);
  EXPECT_FALSE(frame->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(h.window->state().toolbar_open);
}

TEST(SupportViewerWindow, DroppedLocalFilesGoToTheMainWindow) {
  WindowHarness h;
  std::vector<std::vector<std::string>> dropped;
  h.hooks.files_dropped = [&](std::vector<std::string> paths) { dropped.push_back(std::move(paths)); };
  h.window = std::make_unique<SupportViewerWindow>(h.link, h.hooks);
  h.window->open("Tirnavelo · 고객 김고객", 1280, 720);
  h.settle();
  QWidget* frame = h.window->widget();
  const auto drop = [&](const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &enter);
    QDropEvent drop_event(QPointF(300, 300), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame, &drop_event);
    return enter.isAccepted();
  };
  EXPECT_TRUE(drop({QUrl::fromLocalFile("/tmp/보고서.pdf"), QUrl::fromLocalFile("/tmp/a b.txt")}));
  // A list with anything but local files is refused whole.
  EXPECT_FALSE(drop({QUrl::fromLocalFile("/tmp/x"), QUrl("https://example.org/y")}));
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], (std::vector<std::string>{"/tmp/보고서.pdf", "/tmp/a b.txt"}));
}

}  // namespace
}  // namespace tir
