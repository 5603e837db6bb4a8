// The control table against the window's design, transcribed into control_records.txt: every
// record in creation order, byte for byte; the rules for kinds of controls; placement at a DPI.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/qt_app.h"
#include "ui/control_table.h"

namespace tir {
namespace {

static const bool qt_ready = testing::install_qt_app();

struct Row {
  int id = 0;
  std::string group;
  int page = 0;
  ControlKind kind = ControlKind::None;
  int font = -1;
  int x = 0, y = 0, w = 0, h = 0;
  std::string text;
};

std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : line) {
    if (c == sep) {
      out.push_back(trimmed(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(trimmed(cur));
  return out;
}

ControlKind kind_named(const std::string& k) {
  static const std::map<std::string, ControlKind> kinds = {
      {"static", ControlKind::Static}, {"button", ControlKind::Button}, {"edit", ControlKind::Edit},
      {"combo", ControlKind::DropDown}, {"check", ControlKind::CheckBox}, {"list", ControlKind::ListView},
      {"scroll", ControlKind::ScrollBar}};
  const auto it = kinds.find(k);
  return it == kinds.end() ? ControlKind::None : it->second;
}

int font_named(const std::string& f) {
  static const std::map<std::string, int> fonts = {{"body", 0}, {"bold", 1}, {"title", 2}, {"logo", 3},
                                                   {"code", 4}, {"small", 5}, {"icons", 6}};
  const auto it = fonts.find(f);
  return it == fonts.end() ? -1 : it->second;
}

std::vector<Row> fixture() {
  std::ifstream in(TIR_UI_LOOK_FIXTURE);
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The text is the last field and may itself hold "|" (it does not today).
    const auto cells = split(line, '|');
    if (cells.size() < 7) {
      ADD_FAILURE() << "bad fixture line: " << line;
      continue;
    }
    Row r;
    r.id = std::stoi(cells[0]);
    r.group = cells[1];
    r.page = cells[2] == "all" ? 255 : std::stoi(cells[2]);
    r.kind = kind_named(cells[3]);
    r.font = font_named(cells[4]);
    const auto rect = split(cells[5], ',');
    r.x = std::stoi(rect.at(0));
    r.y = std::stoi(rect.at(1));
    r.w = std::stoi(rect.at(2));
    r.h = std::stoi(rect.at(3));
    std::string text = cells[6];
    for (std::size_t i = 7; i < cells.size(); ++i) text += "|" + cells[i];
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    r.text = text;
    rows.push_back(r);
  }
  return rows;
}

TEST(ControlTable, MatchesTheTranscribedRecordsInCreationOrder) {
  const auto rows = fixture();
  const auto table = ui_control_table();
  ASSERT_EQ(rows.size(), 153u);
  ASSERT_EQ(table.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& want = rows[i];
    const ui_control_record& got = table[i];
    SCOPED_TRACE("record " + std::to_string(i) + " id " + std::to_string(want.id));
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.page, want.page);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.font, want.font);
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.w, want.w);
    EXPECT_EQ(got.h, want.h);
    EXPECT_EQ(std::string(got.text), want.text);
  }
}

TEST(ControlTable, GroupsComeInTheirOrderWithTheirSizes) {
  const auto rows = fixture();
  std::map<std::string, int> count;
  std::string order;
  for (const Row& r : rows) {
    if (count[r.group]++ == 0) order += r.group;
  }
  EXPECT_EQ(order, "ABCDE");
  EXPECT_EQ(count["A"], 92);
  EXPECT_EQ(count["B"], 30);
  EXPECT_EQ(count["C"], 12);
  EXPECT_EQ(count["D"], 10);
  EXPECT_EQ(count["E"], 9);
}

TEST(ControlTable, EveryIdIsUniqueAndFound) {
  std::set<int> ids;
  for (const auto& rec : ui_control_table()) {
    EXPECT_TRUE(ids.insert(rec.id).second) << rec.id;
    ASSERT_NE(ui_find_control(rec.id), nullptr);
    EXPECT_EQ(ui_find_control(rec.id)->id, rec.id);
  }
  EXPECT_EQ(ids.size(), 153u);
  EXPECT_EQ(ui_find_control(199), nullptr) << "the close command is no control";
  EXPECT_EQ(ui_find_control(0), nullptr);
}

// The generated groups follow their rule: cards 347 units apart, rows 48 units apart.
TEST(ControlTable, GeneratedCardsAndRowsFollowTheirRule) {
  struct Want {
    int id, x, y, w, h;
    const char* text;
  };
  const Want wants[] = {
      {300, 45, 300, 264, 23, ""},        {301, 45, 329, 294, 20, ""},          {302, 322, 299, 32, 25, "★"},
      {303, 45, 362, 92, 29, "바로 연결"}, {304, 143, 362, 118, 29, "별칭·메모 수정"}, {305, 267, 362, 87, 29, "이력"},
      {310, 392, 300, 264, 23, ""},       {315, 614, 362, 87, 29, "이력"},       {322, 33, 176, 33, 33, "☆"},
      {323, 72, 172, 263, 41, ""},        {362, 33, 368, 33, 33, "☆"},           {363, 72, 364, 263, 41, ""},
  };
  for (const Want& w : wants) {
    const auto* rec = ui_find_control(w.id);
    ASSERT_NE(rec, nullptr) << w.id;
    EXPECT_EQ((UiRect{rec->x, rec->y, rec->w, rec->h}), (UiRect{w.x, w.y, w.w, w.h})) << w.id;
    EXPECT_EQ(std::string(rec->text), w.text) << w.id;
  }
}

TEST(ControlTable, StaticStylesByKindOfText) {
  const std::pair<int, StaticStyle> rows[] = {
      {100, StaticStyle::Logo},      {102, StaticStyle::SingleLineRight}, {103, StaticStyle::MultiLine},
      {113, StaticStyle::MultiLine}, {114, StaticStyle::MultiLine},       {135, StaticStyle::MultiLine},
      {138, StaticStyle::MultiLine}, {257, StaticStyle::MultiLine},       {258, StaticStyle::MultiLine},
      {260, StaticStyle::MultiLine}, {253, StaticStyle::SingleLine},      {110, StaticStyle::SingleLine},
      {236, StaticStyle::SingleLine}, {131, StaticStyle::SingleLine},
  };
  for (const auto& [id, style] : rows) EXPECT_EQ(ui_static_style(id), style) << id;
  int multi = 0;
  for (const auto& rec : ui_control_table()) {
    if (rec.kind == ControlKind::Static && ui_static_style(rec.id) == StaticStyle::MultiLine) ++multi;
  }
  EXPECT_EQ(multi, 8) << "the eight word-wrapped statics";
}

TEST(ControlTable, EditStylesLimitsAndHints) {
  struct Want {
    int id;
    EditStyle style;
    int limit;
    std::string cue;
  };
  const Want wants[] = {
      {122, EditStyle::SingleLine, 40, "8자리 코드 또는 고정 PC ID"},
      {156, EditStyle::Password, 128, ""},
      {166, EditStyle::Password, 128, ""},
      {167, EditStyle::Password, 128, ""},
      {182, EditStyle::SingleLine, 80, ""},
      {223, EditStyle::SingleLine, 254, "name@example.com"},
      {225, EditStyle::Password, 256, ""},
      {206, EditStyle::ReadOnlyMultiLine, 2'097'152, ""},
      {193, EditStyle::ReadOnlyMultiLine, 512, ""},
      {183, EditStyle::MultiLine, 512, ""},
      {275, EditStyle::MultiLine, 2'048, ""},
      {181, EditStyle::SingleLine, 512, "PC 이름, 별칭, PC ID 또는 메모"},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(ui_edit_style(w.id), w.style) << w.id;
    EXPECT_EQ(ui_edit_limit(w.id), w.limit) << w.id;
    EXPECT_EQ(std::string(ui_edit_cue_banner(w.id)), w.cue) << w.id;
  }
  const auto cols = ui_history_columns();
  ASSERT_EQ(cols.size(), 4u);
  EXPECT_EQ(cols[0], "시각");
  EXPECT_EQ(cols[1], "고객 PC");
  EXPECT_EQ(cols[2], "상담원");
  EXPECT_EQ(cols[3], "활동");
}

TEST(ControlTable, PlacementAddsTheSidebarAndScalesEachCoordinate) {
  struct Want {
    int id, dpi;
    UiRect rect;
  };
  const Want wants[] = {
      // Sidebar controls keep their x.
      {250, 96, {10, 98, 148, 38}},
      {250, 120, {13, 123, 185, 48}},
      {250, 144, {15, 147, 222, 57}},
      {100, 144, {21, 18, 213, 63}},
      // Content controls move right by 168 units before scaling.
      {120, 96, {232, 255, 205, 43}},
      {120, 120, {290, 319, 256, 54}},
      {120, 144, {348, 383, 308, 65}},
      // The footer's notices button is not a sidebar control.
      {105, 120, {941, 538, 169, 39}},
  };
  for (const Want& w : wants) {
    EXPECT_EQ(ui_record_rect(*ui_find_control(w.id), w.dpi), w.rect) << w.id << " at " << w.dpi;
  }
  EXPECT_EQ(ui_scale(920, 120), 1150);
  EXPECT_EQ(ui_scale(480, 120), 600);
  EXPECT_EQ(ui_scale(12, 144), 18);
  EXPECT_EQ(ui_scale(14, 144), 21);
  EXPECT_EQ(ui_scale(1, 120), 1) << "(120 + 48) / 96 rounds down";
}

TEST(ControlTable, PageByteDecidesOnlyForPageControls) {
  const auto& code = *ui_find_control(131);     // page 1
  const auto& status = *ui_find_control(103);   // no page
  for (std::uint8_t page = 0; page < kPageCount; ++page) {
    EXPECT_EQ(ui_page_allows(code, page), page == 1) << int(page);
    EXPECT_TRUE(ui_page_allows(status, page)) << int(page);
  }
  int sidebar = 0;
  for (const auto& rec : ui_control_table()) {
    if (ui_is_sidebar_control(rec.id)) {
      ++sidebar;
      EXPECT_EQ(rec.page, kNoPage) << rec.id;
    }
  }
  EXPECT_EQ(sidebar, 18);
}

}  // namespace
}  // namespace tir
