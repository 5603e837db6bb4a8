// The widgets the factory makes from the control table: kinds, captions kept out of Qt's button
// text, hidden creation at 0,0, placement and page visibility, compare-then-set, the edits' typing
// limits and change reports, and the drop-down list reporting only the user's choice.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QPainter>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>

#include "ui/control_factory.h"
#include "ui/look.h"
#include "ui/paint.h"
#include "ui/widgets/button.h"
#include "ui/widgets/edit.h"
#include "ui/widgets/list_view.h"
#include "ui/widgets/static_text.h"

namespace tir {
namespace {

struct Window {
  explicit Window(int dpi = 96)
      : look(&widget, create_ui_fonts(dpi, {"Noto Sans CJK KR", "Noto Sans Mono CJK KR"})),
        controls(&widget, look, UiControlEvents{
                                    [this](int id, int code) { commands.emplace_back(id, code); },
                                    [this](int id) { list_changes.push_back(id); },
                                    [this](int id, int code) { scrolls.emplace_back(id, code); },
                                }) {
    widget.resize(ui_scale(920, dpi), ui_scale(480, dpi));
  }

  QWidget widget;
  UiWindowLook look;
  std::vector<std::pair<int, int>> commands;
  std::vector<int> list_changes;
  std::vector<std::pair<int, int>> scrolls;
  UiControls controls;
};

// Types text as a keyboard would, one character per key event (Hangul included).
void type(QWidget* w, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void paste(QWidget* w, const QString& text) {
  QApplication::clipboard()->setText(text);
  QTest::keyClick(w, Qt::Key_V, Qt::ControlModifier);
}

TEST(UiControls, EveryRecordBecomesAHiddenWidgetOfItsKind) {
  Window win;
  int n = 0;
  QWidget* previous = nullptr;
  for (const auto& rec : ui_control_table()) {
    QWidget* w = win.controls.widget(rec.id);
    ASSERT_NE(w, nullptr) << rec.id;
    ++n;
    EXPECT_EQ(w->parentWidget(), &win.widget);
    EXPECT_TRUE(w->isHidden()) << rec.id;
    EXPECT_EQ(w->geometry(), QRect(0, 0, 0, 0)) << rec.id;
    EXPECT_EQ(ui_control_id_of(w), rec.id);
    EXPECT_EQ(w->font(), win.look.fonts().at(rec.font)) << rec.id;
    switch (rec.kind) {
      case ControlKind::Static: EXPECT_NE(win.controls.static_text(rec.id), nullptr) << rec.id; break;
      case ControlKind::Button: EXPECT_NE(win.controls.button(rec.id), nullptr) << rec.id; break;
      case ControlKind::Edit:
        EXPECT_TRUE(win.controls.line_edit(rec.id) || win.controls.text_edit(rec.id)) << rec.id;
        break;
      case ControlKind::DropDown: EXPECT_NE(win.controls.drop_down(rec.id), nullptr) << rec.id; break;
      case ControlKind::CheckBox: EXPECT_NE(win.controls.check_box(rec.id), nullptr) << rec.id; break;
      case ControlKind::ListView: EXPECT_NE(win.controls.list_view(rec.id), nullptr) << rec.id; break;
      case ControlKind::ScrollBar: EXPECT_NE(win.controls.scroll_bar(rec.id), nullptr) << rec.id; break;
      case ControlKind::None: ADD_FAILURE() << rec.id; break;
    }
    EXPECT_EQ(win.controls.text(rec.id), rec.kind == ControlKind::Static || rec.kind == ControlKind::Button ||
                                                 rec.kind == ControlKind::CheckBox
                                             ? std::string(rec.text)
                                             : std::string())
        << rec.id;
    // Creation order is the order of the window's children, which Qt's keyboard order follows.
    if (previous) {
      const auto children = win.widget.children();
      EXPECT_LT(children.indexOf(previous), children.indexOf(w)) << rec.id;
    }
    previous = w;
  }
  EXPECT_EQ(n, 153);
  EXPECT_EQ(win.controls.widget(199), nullptr);
  EXPECT_EQ(ui_control_id_of(&win.widget), 0);
  EXPECT_EQ(ui_control_id_of(nullptr), 0);
}

TEST(UiControls, ButtonCaptionsStayOutOfQtTextSoAmpersandsMakeNoShortcut) {
  Window win;
  UiButton* row = win.controls.button(323);
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(win.controls.set_text(323, "R&D 서버 & 백업"));
  EXPECT_EQ(row->caption(), QString::fromUtf8("R&D 서버 & 백업"));
  EXPECT_TRUE(row->text().isEmpty());
  EXPECT_TRUE(row->shortcut().isEmpty());
  EXPECT_EQ(win.controls.text(323), "R&D 서버 & 백업");
  // A check box's label shows its "&" too.
  EXPECT_TRUE(win.controls.set_text(179, "저장 & 기억"));
  EXPECT_EQ(win.controls.text(179), "저장 & 기억");
  EXPECT_TRUE(win.controls.check_box(179)->shortcut().isEmpty());
}

TEST(UiControls, SettersChangeOnlyWhatDiffers) {
  Window win;
  EXPECT_FALSE(win.controls.set_text(250, "지원받기"));
  EXPECT_TRUE(win.controls.set_text(103, "상태"));
  EXPECT_FALSE(win.controls.set_text(103, "상태"));
  EXPECT_TRUE(win.controls.set_shown(103, true));
  EXPECT_FALSE(win.controls.set_shown(103, true));
  EXPECT_TRUE(win.controls.is_shown(103));
  EXPECT_TRUE(win.controls.set_enabled(120, false));
  EXPECT_FALSE(win.controls.set_enabled(120, false));
  EXPECT_FALSE(win.controls.is_enabled(120));
  EXPECT_TRUE(win.controls.set_user_data(111, 1));
  EXPECT_FALSE(win.controls.set_user_data(111, 1));
  EXPECT_EQ(win.controls.user_data(111), 1);
  EXPECT_FALSE(win.controls.set_user_data(103, 1)) << "statics keep no mark";
}

TEST(UiControls, PlacementAndPageVisibility) {
  for (int dpi : {96, 120, 144}) {
    Window win(dpi);
    win.controls.place_all();
    for (const auto& rec : ui_control_table()) {
      const UiRect r = ui_record_rect(rec, dpi);
      const QRect g = win.controls.widget(rec.id)->geometry();
      if (rec.kind == ControlKind::DropDown) {
        EXPECT_EQ(QRect(g.x(), g.y(), g.width(), 0), QRect(r.x, r.y, r.w, 0)) << rec.id;
        EXPECT_LT(g.height(), r.h) << "the field alone, not its list";
        EXPECT_GT(g.height(), 0);
      } else {
        EXPECT_EQ(g, QRect(r.x, r.y, r.w, r.h)) << rec.id << " at " << dpi;
      }
    }
  }
  Window win;
  win.controls.set_shown(103, true);   // no page: left alone
  win.controls.set_shown(250, false);  // no page: left alone
  for (std::uint8_t page : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}) {
    win.controls.show_page(page);
    for (const auto& rec : ui_control_table()) {
      if (rec.page == kNoPage) continue;
      EXPECT_EQ(win.controls.is_shown(rec.id), rec.page == page) << rec.id << " on page " << int(page);
    }
    EXPECT_TRUE(win.controls.is_shown(103));
    EXPECT_FALSE(win.controls.is_shown(250));
  }
}

TEST(UiControls, IconButtonsKeepTheIconFont) {
  Window win;
  for (const auto& rec : ui_control_table()) {
    if (rec.kind != ControlKind::Button) continue;
    const bool icon = UiControls::keeps_icon_font(rec.id);
    EXPECT_EQ(win.controls.button(rec.id)->icon_font(), icon) << rec.id;
  }
  int icons = 0;
  for (int id : {106, 121, 157, 158, 185, 188, 202, 250, 251, 254, 255, 272}) icons += UiControls::keeps_icon_font(id);
  EXPECT_EQ(icons, 12);
  for (int id : {1004, 1010, 1011, 1012, 1013}) EXPECT_TRUE(UiControls::keeps_icon_font(id)) << id;
  EXPECT_FALSE(UiControls::keeps_icon_font(142));
  win.controls.set_font(250, kFontBody);
  EXPECT_EQ(win.controls.widget(250)->font(), win.look.fonts().at(kFontBody));
  EXPECT_TRUE(win.controls.button(250)->icon_font());
}

TEST(UiControls, ClicksAndChecksReportTheirId) {
  Window win;
  win.widget.show();
  win.controls.place_all();
  win.controls.show_page(2);
  QTest::mouseClick(win.controls.widget(123), Qt::LeftButton);
  QTest::mouseClick(win.controls.widget(179), Qt::LeftButton);
  win.controls.check_box(179)->setChecked(false);  // the program's change reports nothing
  win.controls.widget(111)->setFocus();
  QTest::keyClick(win.controls.widget(111), Qt::Key_Space);
  QTest::keyClick(win.controls.widget(111), Qt::Key_Return);
  const std::vector<std::pair<int, int>> want = {{123, kBnClicked}, {179, kBnClicked}, {111, kBnClicked},
                                                 {111, kBnClicked}};
  EXPECT_EQ(win.commands, want);
}

struct LimitCase {
  const char* name;
  int id;
  QString program;  // text set by the program first
  QString typed;
  QString pasted;
  int backspaces;
  QString want;
};

TEST(UiControls, EditLimitsBindTypingAndPastingOnly) {
  const QString forty(40, QChar('a'));
  const QString sixty(60, QChar('b'));
  const LimitCase cases[] = {
      {"typing stops at the limit", 122, "", QString(45, QChar('x')), "", 0, QString(40, QChar('x'))},
      {"a paste is cut to the room left", 122, "1234", "", QString(50, QChar('p')), 0,
       "1234" + QString(36, QChar('p'))},
      {"program text passes the limit", 122, sixty, "", "", 0, sixty},
      {"no typing into longer program text", 122, sixty, "c", "", 0, sixty},
      {"no paste into longer program text", 122, sixty, "", "zz", 0, sixty},
      {"longer program text may be shortened", 122, sixty, "", "", 3, QString(57, QChar('b'))},
      {"Hangul counts one unit per syllable", 182, "", QString(90, QChar(u'가')), "", 0, QString(80, QChar(u'가'))},
      {"a surrogate pair is not split at the limit", 122, QString(39, QChar('a')), "", QString::fromUtf8("😀"), 0,
       QString(39, QChar('a'))},
      {"passwords to 128", 156, "", QString(130, QChar('k')), "", 0, QString(128, QChar('k'))},
      {"agent password to 256", 225, "", "", QString(300, QChar('k')), 0, QString(256, QChar('k'))},
      {"e-mail to 254", 223, "", "", QString(300, QChar('m')), 0, QString(254, QChar('m'))},
      {"other fields to 512", 181, "", "", QString(600, QChar('q')), 0, QString(512, QChar('q'))},
  };
  for (const LimitCase& c : cases) {
    Window win;
    win.widget.show();
    win.controls.place_all();
    win.controls.show_page(ui_find_control(c.id)->page);
    UiLineEdit* e = win.controls.line_edit(c.id);
    ASSERT_NE(e, nullptr) << c.name;
    e->setFocus();
    if (!c.program.isEmpty()) win.controls.set_text(c.id, c.program.toStdString());
    e->end(false);
    if (!c.typed.isEmpty()) type(e, c.typed);
    if (!c.pasted.isEmpty()) paste(e, c.pasted);
    for (int i = 0; i < c.backspaces; ++i) QTest::keyClick(e, Qt::Key_Backspace);
    EXPECT_EQ(e->text(), c.want) << c.name;
    EXPECT_EQ(e->maxLength(), 32767) << "Qt's own cut is not used";
  }
}

TEST(UiControls, MultiLineLimitsBindTypingAndPastingOnly) {
  Window win;
  win.widget.show();
  win.controls.place_all();
  win.controls.show_page(10);
  UiTextEdit* memo = win.controls.text_edit(275);
  ASSERT_NE(memo, nullptr);
  memo->setFocus();
  paste(memo, QString(3000, QChar('m')));
  EXPECT_EQ(memo->text().size(), 2048);
  type(memo, "x");
  QTest::keyClick(memo, Qt::Key_Return);
  EXPECT_EQ(memo->text().size(), 2048);
  QInputMethodEvent ime;
  ime.setCommitString(QString::fromUtf8("한글"));
  QApplication::sendEvent(memo, &ime);
  EXPECT_EQ(memo->text().size(), 2048);
  QTest::keyClick(memo, Qt::Key_Backspace);
  QInputMethodEvent ime2;
  ime2.setCommitString(QString::fromUtf8("한글"));
  QApplication::sendEvent(memo, &ime2);
  EXPECT_EQ(memo->text().size(), 2048);
  EXPECT_TRUE(memo->text().endsWith(QString::fromUtf8("한")));
  // The program may set more; the user may then only shorten it.
  win.controls.set_text(275, std::string(3000, 'p'));
  EXPECT_EQ(memo->text().size(), 3000);
  memo->moveCursor(QTextCursor::End);
  type(memo, "q");
  EXPECT_EQ(memo->text().size(), 3000);
  QTest::keyClick(memo, Qt::Key_Backspace);
  EXPECT_EQ(memo->text().size(), 2999);
  // The file list takes a long program text and no typing at all.
  const std::string many(3'000'000, 'f');
  win.controls.set_text(206, many);
  EXPECT_EQ(win.controls.text_edit(206)->text().size(), 3'000'000);
  EXPECT_TRUE(win.controls.text_edit(206)->isReadOnly());
  EXPECT_TRUE(win.controls.text_edit(193)->isReadOnly());
  EXPECT_FALSE(win.controls.text_edit(183)->isReadOnly());
}

TEST(UiControls, EditsReportEveryChangeOfTheirText) {
  Window win;
  win.widget.show();
  win.controls.place_all();
  win.controls.show_page(3);
  win.commands.clear();
  win.controls.set_text(181, "검색어");  // the program's change is reported too
  win.controls.set_text(181, "검색어");  // no change, no report
  UiLineEdit* search = win.controls.line_edit(181);
  search->setFocus();
  search->end(false);
  type(search, "x");
  win.controls.set_text(275, "메모");
  win.controls.set_text(122, std::string(40, 'a'));
  win.controls.line_edit(122)->setFocus();
  win.controls.line_edit(122)->end(false);
  type(win.controls.line_edit(122), "b");  // refused at the limit: no change
  const std::vector<std::pair<int, int>> want = {{181, kEnChange}, {181, kEnChange}, {275, kEnChange},
                                                 {122, kEnChange}};
  EXPECT_EQ(win.commands, want);
}

TEST(UiControls, EditLooks) {
  Window win;
  for (int id : {156, 166, 167, 225}) EXPECT_EQ(win.controls.line_edit(id)->echoMode(), QLineEdit::Password) << id;
  for (int id : {122, 223, 181, 182}) EXPECT_EQ(win.controls.line_edit(id)->echoMode(), QLineEdit::Normal) << id;
  EXPECT_EQ(win.controls.line_edit(122)->placeholderText(), QString::fromUtf8("8자리 코드 또는 고정 PC ID"));
  EXPECT_EQ(win.controls.line_edit(223)->placeholderText(), QString("name@example.com"));
  EXPECT_EQ(win.controls.line_edit(181)->placeholderText(), QString::fromUtf8("PC 이름, 별칭, PC ID 또는 메모"));
  EXPECT_TRUE(win.controls.line_edit(156)->placeholderText().isEmpty());
  for (int id : {122, 156, 223}) {
    const QMargins m = win.controls.line_edit(id)->textMargins();
    EXPECT_EQ(m.left(), 6);
    EXPECT_EQ(m.right(), 6);
  }
  QTreeWidget* list = win.controls.list_view(186);
  ASSERT_EQ(list->columnCount(), 4);
  EXPECT_EQ(list->headerItem()->text(0), QString::fromUtf8("시각"));
  EXPECT_EQ(list->headerItem()->text(3), QString::fromUtf8("활동"));
  EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST(UiControls, PasswordIsTakenIntoAWipedBufferAndTheFieldEmptied) {
  Window win;
  win.widget.show();
  win.controls.place_all();
  win.controls.show_page(4);
  UiLineEdit* e = win.controls.line_edit(166);
  e->setFocus();
  type(e, QString::fromUtf8("비밀번호-pass-1234"));
  const QString held = e->text();  // shares the field's storage
  SecretString secret = e->take_secret();
  EXPECT_EQ(secret.view(), "비밀번호-pass-1234");
  EXPECT_TRUE(e->text().isEmpty());
  EXPECT_FALSE(e->isUndoAvailable());
  for (QChar c : held) EXPECT_EQ(c.unicode(), 0) << "the field's old storage is wiped";
  EXPECT_TRUE(e->take_secret().empty());
}

TEST(UiControls, DropDownReportsOnlyTheUsersChoice) {
  Window win;
  win.widget.show();
  win.controls.place_all();
  win.controls.show_page(1);
  QComboBox* people = win.controls.drop_down(133);
  people->addItems({"상담원 가", "상담원 나", "상담원 다"});
  people->setCurrentIndex(1);  // the program's choice
  win.commands.clear();
  people->setFocus();
  QTest::keyClick(people, Qt::Key_Down);  // the user's
  EXPECT_EQ(people->currentIndex(), 2);
  const std::vector<std::pair<int, int>> want = {{133, kCbnSelChange}};
  EXPECT_EQ(win.commands, want);
}

TEST(UiControls, ListAndScrollBarReportTheirChanges) {
  Window win;
  QTreeWidget* list = win.controls.list_view(186);
  auto* row = new QTreeWidgetItem(list, QStringList{"10:00", "PC", "상담원", "연결"});
  list->setCurrentItem(row);
  EXPECT_EQ(win.list_changes, std::vector<int>{186});
  QScrollBar* bar = win.controls.scroll_bar(238);
  bar->setRange(0, 10);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  bar->triggerAction(QAbstractSlider::SliderToMaximum);
  const std::vector<std::pair<int, int>> want = {{238, kSbLineDown}, {238, kSbLineUp}, {238, kSbPageDown},
                                                 {238, kSbPageUp},   {238, kSbTop},    {238, kSbBottom}};
  EXPECT_EQ(win.scrolls, want);
}

TEST(UiControls, HistoryListTipsTheWholeTextOfACutCell) {
  Window win;
  win.widget.show();
  win.controls.place_all();
  win.controls.show_page(5);
  auto* list = dynamic_cast<UiListView*>(win.controls.list_view(186));
  ASSERT_NE(list, nullptr);
  for (int c = 0; c < 4; ++c) list->setColumnWidth(c, 120);
  const QString long_text = QString::fromUtf8("파일 전송 완료 · 보고서-2026-최종본-수정.xlsx (2.4 MB)");
  auto* row = new QTreeWidgetItem(list, QStringList{"10:00", "PC", "상담원", long_text});
  const QRect cut = list->visualItemRect(row);
  const QPoint in_activity(3 * 120 + 10, cut.center().y());
  const QPoint in_time(10, cut.center().y());
  EXPECT_EQ(list->label_tip_at(in_activity), long_text);
  EXPECT_TRUE(list->label_tip_at(in_time).isEmpty()) << "a cell that fits has no tip";
  EXPECT_TRUE(list->label_tip_at(QPoint(10, cut.bottom() + 40)).isEmpty()) << "no row there";
  EXPECT_EQ(UiListView::plain_tip("PC-1"), QString("PC-1"));
  EXPECT_EQ(UiListView::plain_tip("<b>PC</b>"), QString("<p style='white-space:pre'>&lt;b&gt;PC&lt;/b&gt;</p>"));
}

TEST(UiControls, StaticsCutOneLineAndWrapSeveral) {
  Window win;
  win.controls.place_all();
  const std::string long_line(200, 'W');
  win.controls.set_text(253, long_line);
  win.controls.set_text(102, long_line);
  win.controls.set_text(103, long_line);
  for (int id : {253, 102}) {
    const QString shown = win.controls.static_text(id)->shown_text();
    EXPECT_TRUE(shown.endsWith("...")) << id;
    EXPECT_LE(QFontMetrics(win.controls.widget(id)->font()).horizontalAdvance(shown),
              win.controls.widget(id)->width());
  }
  EXPECT_EQ(win.controls.static_text(103)->style(), StaticStyle::MultiLine);
  EXPECT_EQ(win.controls.static_text(102)->style(), StaticStyle::SingleLineRight);
  win.controls.set_text(253, "PC & 상담");
  EXPECT_EQ(win.controls.static_text(253)->shown_text(), QString::fromUtf8("PC & 상담"));
}

// A page painted through the widgets: the right-aligned header status ends at its right edge and
// the status line paints its footer colour.
TEST(UiControls, StaticsPaintTheirColoursAndAlignment) {
  Window win;
  win.controls.place_all();
  win.controls.set_text(102, "연결됨");
  auto* header = win.controls.widget(102);
  header->show();
  const QImage img = header->grab().toImage();
  int rightmost = -1, leftmost = img.width();
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) {
        rightmost = std::max(rightmost, x);
        leftmost = std::min(leftmost, x);
      }
  EXPECT_GT(rightmost, img.width() - 6) << "right-aligned";
  EXPECT_GT(leftmost, img.width() / 2);
  auto* status = win.controls.widget(103);
  status->show();
  const QImage s = status->grab().toImage();
  EXPECT_EQ(s.pixel(1, s.height() - 2) & 0xFFFFFF, 0xF3F6FBu);
}

}  // namespace
}  // namespace tir

namespace tir {
namespace {

// A window that paints the background behind the factory's controls, as the main window does.
class PaintedWindow final : public QWidget {
 public:
  explicit PaintedWindow(int dpi)
      : look(this, create_ui_fonts(dpi, {"Noto Sans CJK KR", "Noto Sans Mono CJK KR"})),
        controls(this, look, UiControlEvents{}) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(ui_scale(kClientWidth, dpi), ui_scale(kClientHeight, dpi));
  }

  UiWindowLook look;
  UiControls controls;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    ui_paint_background(p, look.dpi(), look.page(), [this](int id) { return controls.is_shown(id); });
  }
};

TEST(UiControls, PageZeroComposesBackgroundAndControls) {
  for (int dpi : {96, 120, 144}) {
    PaintedWindow w(dpi);
    w.controls.place_all();
    w.controls.show_page(0);
    for (int id : {100, 101, 250, 158, 252, 251, 157, 185, 228, 116, 121, 253, 102, 103, 105}) {
      w.controls.set_shown(id, true);
    }
    w.look.set_page(0);
    w.controls.set_text(253, "지원받기");
    w.controls.set_text(103, "준비되었습니다.");
    const QImage img = w.grab().toImage();
    const auto at = [&](int x, int y) { return img.pixel(ui_scale(x, dpi), ui_scale(y, dpi)) & 0xFFFFFF; };
    EXPECT_EQ(img.size(), QSize(ui_scale(920, dpi), ui_scale(480, dpi)));
    EXPECT_EQ(at(5, 200), 0x192F56u) << "sidebar at " << dpi;
    EXPECT_EQ(at(12, 117), 0x305393u) << "the current page's sidebar button";
    EXPECT_EQ(at(12, 160), 0x192F56u) << "another sidebar button";
    EXPECT_EQ(at(800, 68), 0xCAD5E7u) << "header rule";
    EXPECT_EQ(at(800, 416), 0xCAD5E7u) << "footer rule";
    EXPECT_EQ(at(915, 470), 0xF3F6FBu) << "footer";
    EXPECT_EQ(at(215, 150), 0xE8F0FFu) << "the card";
    EXPECT_EQ(at(839, 170), 0xE8F0FFu) << "a static on the card paints the card colour";
    EXPECT_EQ(at(500, 100), 0xFFFFFFu) << "client";
  }
}

}  // namespace
}  // namespace tir
