// The pages' Qt ports on the offscreen platform: the approval layout's placement at 96 and 144
// DPI, the drop-down and scroll bar setters, the history table (only painted rows formatted, plain
// tips), and dialogs opened without a nested event loop, one file dialog at a time.
// Session headers use names Qt takes as keywords: they come before any Qt header.
#include "support/ui_logic_fakes.h"
#include "ui/logic/window_logic.h"
#include "ui/pages/main_window_pages.h"

#include "ui/pages/qt_pages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "support/qt_app.h"
#include "ui/control_factory.h"
#include "ui/look.h"
#include "ui/main_window.h"
#include "ui/pages/session_page.h"

namespace tir {
namespace {

static const bool qt_ready = testing::install_qt_app();

struct Window {
  explicit Window(int dpi = 96)
      : look(&widget, create_ui_fonts(dpi, {"Noto Sans CJK KR", "Noto Sans Mono CJK KR"})),
        controls(&widget, look, UiControlEvents{[this](int id, int code) { commands.emplace_back(id, code); }, {}, {}}),
        ports(controls, look) {
    widget.resize(ui_scale(920, dpi), ui_scale(480, dpi));
    controls.place_all();
  }
  QWidget widget;
  UiWindowLook look;
  std::vector<std::pair<int, int>> commands;
  UiControls controls;
  QtPageWidgets ports;
};

TEST(QtPageWidgets, ApprovalLayoutPlacesAndRestoresAtEachDpi) {
  for (int dpi : {96, 144}) {
    Window win(dpi);
    const QRect table = win.controls.widget(134)->geometry();
    for (const auto& p : approval_layout_places()) win.ports.place(p.id, UiRect{p.x, p.y, p.w, p.h}, p.font);
    EXPECT_EQ(win.controls.widget(134)->geometry(),
              QRect(ui_scale(52 + kSidebarWidth, dpi), ui_scale(174, dpi), ui_scale(650, dpi), ui_scale(40, dpi)))
        << dpi;
    EXPECT_EQ(win.controls.widget(136)->font(), win.look.fonts().at(kFontBold)) << dpi;
    for (const auto& p : approval_layout_places()) win.ports.place(p.id, std::nullopt, 0);
    EXPECT_EQ(win.controls.widget(134)->geometry(), table) << dpi;
    EXPECT_EQ(win.controls.widget(134)->font(), win.look.fonts().at(ui_find_control(134)->font)) << dpi;
  }
}

TEST(QtPageWidgets, DropDownLinesChangeOnlyWhenTheyDifferAndReportNothing) {
  Window win;
  QComboBox* c = win.controls.drop_down(133);
  ASSERT_NE(c, nullptr);
  win.ports.set_lines(133, {"가  ·  보기 중  ·  ab", "나  ·  연결 중  ·  cd"}, 1);
  EXPECT_EQ(c->count(), 2);
  EXPECT_EQ(c->currentIndex(), 1);
  int resets = 0;
  QObject::connect(c->model(), &QAbstractItemModel::rowsRemoved, [&] { ++resets; });
  win.ports.set_lines(133, {"가  ·  보기 중  ·  ab", "나  ·  연결 중  ·  cd"}, 0);
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(c->currentIndex(), 0);
  win.ports.set_lines(133, {"참가자 대기 중"}, 0);
  EXPECT_EQ(c->count(), 1);
  EXPECT_EQ(c->itemText(0), QString("참가자 대기 중"));
  EXPECT_TRUE(win.commands.empty());
}

TEST(QtPageWidgets, ScrollBarShowsTheLastPageAtItsEnd) {
  Window win;
  win.ports.set_scroll(238, 9, 5, 3);
  QScrollBar* s = win.controls.scroll_bar(238);
  EXPECT_EQ(s->maximum(), 5);
  EXPECT_EQ(s->pageStep(), 5);
  EXPECT_EQ(s->value(), 3);
}

TEST(QtPageWidgets, HistoryTableFormatsOnlyPaintedRows) {
  Window win;
  win.controls.show_page(5);
  win.widget.show();
  std::vector<HistoryRow> rows;
  for (int i = 0; i < 10'000; ++i)
    rows.push_back({"2024-01-01 10:00:00", "PC " + std::to_string(i), "상담원", "접속"});
  win.ports.set_history_rows(rows, 9'999);
  HistoryTable* t = win.ports.history_table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(win.ports.history_selected(), 9'999);
  const auto before = t->rows().formatted();
  (void)t->grab();
  const auto painted = t->rows().formatted() - before;
  EXPECT_GT(painted, 0u);
  EXPECT_LT(painted, 2'000u);
  // The list control's focus passes to the table.
  EXPECT_EQ(win.controls.widget(186)->focusProxy(), t);
  EXPECT_EQ(t->geometry().size(), win.controls.widget(186)->size());
}

TEST(QtPageWidgets, HistoryTipsAreNeverMarkup) {
  HistoryTableModel m;
  m.set_rows({{"t", "<b>PC</b>", "a", "e"}});
  EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString(), QString("<b>PC</b>"));
  EXPECT_NE(m.data(m.index(0, 1), Qt::ToolTipRole).toString(), QString("<b>PC</b>"));
  EXPECT_TRUE(m.data(m.index(0, 1), Qt::ToolTipRole).toString().contains("&lt;b&gt;"));
}

TEST(QtPageDialogs, OpenReturnsAtOnceAndTheAnswerComesLater) {
  QWidget main;
  main.resize(400, 300);
  main.show();
  QtPageDialogs dialogs(&main, [] { return nullptr; });
  std::optional<bool> answer;
  dialogs.ask(false, "목록에서 삭제", "<b>PC</b>을(를) 삭제할까요?", [&](bool yes) { answer = yes; });
  EXPECT_FALSE(answer.has_value());
  auto* box = main.findChild<QMessageBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  box->button(QMessageBox::Yes)->click();
  EXPECT_EQ(answer, true);

  std::vector<PickResult> picks;
  dialogs.pick(PageDialogs::File::Save, false, "받을 파일 저장", "a.txt", [&](PickResult r) { picks.push_back(r); });
  auto* file = main.findChild<QFileDialog*>();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(file->windowTitle(), QString("받을 파일 저장"));
  // A second file dialog is not opened while one is: that request counts as cancelled.
  dialogs.pick(PageDialogs::File::OpenMany, false, "보낼 파일 선택", "", [&](PickResult r) { picks.push_back(r); });
  ASSERT_EQ(picks.size(), 1u);
  ASSERT_TRUE(picks[0]);
  EXPECT_FALSE(picks[0]->has_value());
  EXPECT_EQ(main.findChildren<QFileDialog*>().size(), 1);
  file->reject();
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_FALSE(picks[1]->has_value());
  QApplication::processEvents();
}

TEST(MainWindowPages, HostsThePagesOnAWindowsControls) {
  MainWindow window({false, 96}, {});
  ASSERT_TRUE(window.build_controls());
  test::FakeWindowView view;
  test::FakeWindowDriver driver;
  test::ManualWindowJobs jobs;
  MainWindowPages hosted(window, view, jobs, [] { return nullptr; });
  WindowLogic logic(WindowSetup{false, "ws://127.0.0.1:8080", &SystemClock::instance()}, view, driver, jobs,
                    hosted.pages);
  hosted.pages.attach(logic);
  HistoryTable* table = hosted.widgets.history_table();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->parentWidget(), window.controls()->widget(186));
  // A scroll bar other than the book's is not the pages' business; the book's off its page
  // changes nothing.
  hosted.vertical_scroll(186, kSbLineDown);
  hosted.vertical_scroll(238, kSbLineDown);
  EXPECT_EQ(hosted.pages.book().first_row, 0u);
}

}  // namespace
}  // namespace tir
