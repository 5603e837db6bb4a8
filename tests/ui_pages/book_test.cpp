// The contact book: building, search, filtering, the list page's rows and detail, the favourites
// strip and scrolling (pure), then the book's commands and the alias and memo editor against a
// private profile folder.
#include "ui/pages/book.h"

#include <gtest/gtest.h>

#include "support/pages_profile_folder.h"
#include "support/ui_pages_window.h"
#include "ui/control_factory.h"

namespace tir {
namespace {

using test::PagesWindow;

const std::string kPcA = "D-aaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kPcB = "D-bbbbbbbbbbbbbbbbbbbbbbbb";

Contact contact(std::string address, std::string name, bool favourite = false,
                std::optional<std::uint64_t> pin = std::nullopt) {
  Contact c;
  c.server = "s";
  c.address = std::move(address);
  c.name = std::move(name);
  c.favorite = favourite;
  c.pin_order = pin;
  return c;
}

std::string pc(int i) {
  std::string hex = std::to_string(i);
  return "D-" + std::string(24 - hex.size(), '0') + hex;
}

Book book_of(std::vector<Contact> contacts, std::vector<History> history = {}) {
  Book b;
  book_build(b, "s", contacts, history);
  return b;
}

TEST(BookBuild, KeepsThisServerAndOneLinePerSessionNewestFirst) {
  std::vector<Contact> contacts = {contact(kPcA, "A"), contact(kPcB, "B")};
  contacts[1].server = "other";
  std::vector<History> history = {
      {"s1", "2024-01-01 10:00:00", "s", kPcA, "A", "ag", "접속", ""},
      {"s1", "2024-01-01 10:05:00", "s", kPcA, "A", "ag", "제어 시작", ""},
      {"s2", "2024-01-02 10:00:00", "s", kPcA, "A", "ag", "접속", ""},
      {"s3", "2024-01-03 10:00:00", "other", kPcA, "A", "ag", "접속", ""},
  };
  Book b = book_of(contacts, history);
  ASSERT_EQ(b.entries.size(), 1u);
  ASSERT_EQ(b.index[kPcA].size(), 2u);
  EXPECT_EQ(b.index[kPcA][0].session, "s2");
  EXPECT_EQ(b.index[kPcA][1].time, "2024-01-01 10:00:00");
}

TEST(BookSearch, EveryWordInSomeFieldAnyCase) {
  Contact c = contact(kPcA, "Sales-PC");
  c.alias = "회계팀";
  c.memo = "Second floor";
  struct Case {
    std::string typed;
    bool match;
  };
  const std::vector<Case> cases = {
      {"", true},       {"  sales  ", true},   {"SALES floor", true}, {"회계 floor", true},
      {"sales 없음", false}, {"aaaa", true}, {"SECOND\u3000FLOOR", true}, {"pc-x", false},
  };
  for (const auto& k : cases) EXPECT_EQ(book_matches(c, book_search_text(k.typed)), k.match) << k.typed;
}

TEST(BookList, TitleSwitchEmptyTextAndScrollBar) {
  struct Case {
    std::string name;
    int count;
    bool favourites_only;
    std::string search;
    std::string title;
    std::string toggle;
    std::optional<std::string> empty;
    bool scroll;
  };
  const std::vector<Case> cases = {
      {"none", 0, false, "", "최근 접속    0대", "즐겨찾기만 보기", "연결에 성공한 고객 PC가 여기에 표시됩니다.", false},
      {"five", 5, false, "", "최근 접속    1–5 / 5대", "즐겨찾기만 보기", std::nullopt, false},
      {"six", 6, false, "", "최근 접속    1–5 / 6대", "즐겨찾기만 보기", std::nullopt, true},
      {"favourites of none", 3, true, "", "즐겨찾기    0대", "최근 접속 전체 보기", "즐겨찾기에 추가한 PC가 없습니다.",
       false},
      {"search only non-favourites", 3, true, "pc", "즐겨찾기    0대", "전체에서 3대 보기", "검색 결과가 없습니다.",
       false},
      {"search finds nothing", 3, false, "zzz", "최근 접속    0대", "즐겨찾기만 보기", "검색 결과가 없습니다.", false},
  };
  for (const auto& k : cases) {
    std::vector<Contact> contacts;
    for (int i = 0; i < k.count; ++i) contacts.push_back(contact(pc(i), "PC " + std::to_string(i)));
    Book b = book_of(contacts);
    b.favourites_only = k.favourites_only;
    b.search = k.search;
    auto m = book_fill_list(b);
    EXPECT_EQ(m.controls[235].text, k.title) << k.name;
    EXPECT_EQ(m.controls[231].text, k.toggle) << k.name;
    EXPECT_EQ(m.controls[237].shown, k.empty.has_value()) << k.name;
    if (k.empty) {
      EXPECT_EQ(m.controls[237].text, k.empty) << k.name;
    }
    EXPECT_EQ(m.controls[238].shown, k.scroll) << k.name;
    EXPECT_EQ(m.scroll.has_value(), k.scroll) << k.name;
    if (k.scroll) {
      EXPECT_EQ(m.scroll->maximum, k.count - 1) << k.name;
      EXPECT_EQ(m.scroll->page, 5) << k.name;
    }
  }
}

TEST(BookList, SelectionFollowsTheVisibleRowsAndDetailShowsIt) {
  std::vector<Contact> contacts;
  for (int i = 0; i < 8; ++i) contacts.push_back(contact(pc(i), "PC " + std::to_string(i)));
  contacts[0].alias = "열글자별칭입니다요요";  // ten characters
  contacts[1].alias = "아홉글자별칭이다요";    // nine characters
  contacts[1].memo = "메모";
  contacts[1].saved_login = "sealed";
  std::vector<History> history = {{"s1", "2024-01-01 10:00:00", "s", pc(1), "PC 1", "ag", "접속", ""},
                                  {"s2", "2024-01-02 11:00:00", "s", pc(1), "PC 1", "ag", "접속", ""}};
  Book b = book_of(contacts, history);
  auto m = book_fill_list(b);
  EXPECT_EQ(b.selected, pc(0));
  EXPECT_EQ(m.controls[263].text, "이 PC에 연결");
  EXPECT_EQ(m.controls[260].text, "등록된 PC 메모가 없습니다.");
  EXPECT_EQ(m.controls[267].text, "최근 접속   기록 없음");
  EXPECT_TRUE(m.marks[323]);
  EXPECT_FALSE(m.marks[333]);

  b.selected = pc(1);
  m = book_fill_list(b);
  EXPECT_EQ(m.controls[263].text, "아홉글자별칭이다요에 연결");
  EXPECT_EQ(m.controls[260].text, "메모");
  EXPECT_EQ(m.controls[262].text, "저장한 장치 비밀번호 사용");
  EXPECT_EQ(m.controls[266].text, "이력 2건");
  EXPECT_EQ(m.controls[267].text, "최근 접속   2024-01-02 11:00:00");

  // Scrolled so that the selection leaves the visible rows: the first visible row takes over.
  EXPECT_TRUE(book_scroll(b, kSbPageDown, 0));
  m = book_fill_list(b);
  EXPECT_EQ(b.first_row, 3u);
  EXPECT_EQ(b.selected, pc(3));
  EXPECT_EQ(m.controls[235].text, "최근 접속    4–8 / 8대");
  EXPECT_FALSE(book_scroll(b, kSbBottom, 0));  // already at the last page
  EXPECT_TRUE(book_scroll(b, kSbTop, 0));
  EXPECT_TRUE(book_scroll(b, kSbThumbTrack, 2));
  EXPECT_EQ(b.first_row, 2u);
  EXPECT_TRUE(book_scroll(b, kSbThumbPosition, 100));
  EXPECT_EQ(b.first_row, 3u);
  EXPECT_TRUE(book_scroll(b, kSbLineUp, 0));
  EXPECT_EQ(b.first_row, 2u);

  b.selected = pc(7);
  b.first_row = 0;
  book_scroll_selection_into_view(b);
  book_fill_list(b);
  EXPECT_EQ(b.first_row, 3u);
  EXPECT_EQ(b.selected, pc(7));
}

TEST(BookList, FavouritesSortByPinOrderWithUnpinnedFirst) {
  std::vector<Contact> contacts = {contact(pc(1), "one", true, 5), contact(pc(2), "two", false),
                                   contact(pc(3), "three", true, 1), contact(pc(4), "four", true),
                                   contact(pc(5), "five", true, 1)};
  Book b = book_of(contacts);
  EXPECT_EQ(book_favourites(b), (std::vector<std::size_t>{3, 2, 4, 0}));
  b.favourites_only = true;
  EXPECT_EQ(book_filtered(b), (std::vector<std::size_t>{3, 2, 4, 0}));
  b.favourites_only = false;
  EXPECT_EQ(book_filtered(b), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(BookStrip, CardsArrowsAndTheReconnectCard) {
  std::vector<Contact> contacts = {contact(pc(1), "one", true, 1), contact(pc(2), "two", true, 2),
                                   contact(pc(3), "three", true, 3)};
  contacts[0].memo = "첫 줄\r\n둘째 줄";
  Book b = book_of(contacts);
  auto last = std::make_shared<PeerLabel>(PeerLabel{"label", "s", pc(2), "two"});
  auto m = book_fill_strip(b, last, "s");
  EXPECT_EQ(m.controls[234].text, "즐겨찾기    1–2 / 3대");
  EXPECT_EQ(m.controls[232].enabled, false);
  EXPECT_EQ(m.controls[233].enabled, true);
  EXPECT_EQ(m.controls[301].text, "첫 줄  둘째 줄");
  EXPECT_EQ(m.controls[271].shown, true);
  EXPECT_TRUE(m.controls[271].text->ends_with(" 다시 연결"));
  b.strip_offset = 2;
  m = book_fill_strip(b, last, "s");
  EXPECT_EQ(m.controls[234].text, "즐겨찾기    2–3 / 3대");  // clamped to count − 2
  EXPECT_EQ(b.strip_offset, 1u);

  // A code, another server or no contact: no reconnect card.
  for (const auto& label : {PeerLabel{"l", "s", "12345678", "x"}, PeerLabel{"l", "t", pc(2), "x"},
                            PeerLabel{"l", "s", pc(9), "x"}}) {
    m = book_fill_strip(b, std::make_shared<PeerLabel>(label), "s");
    EXPECT_EQ(m.controls[271].shown, false) << label.address;
  }
  Book none = book_of({contact(pc(1), "one")});
  m = book_fill_strip(none, nullptr, "s");
  EXPECT_EQ(m.controls[234].text, "즐겨찾기");
  EXPECT_EQ(m.controls[236].shown, true);
  EXPECT_EQ(m.controls[300].shown, false);
}

TEST(BookControls, RoutedIds) {
  for (int id : {160, 164, 231, 232, 233, 263, 264, 265, 266, 300, 305, 322, 323, 369 - 4}) EXPECT_TRUE(book_is_control_id(id)) << id;
  for (int id : {161, 230, 262, 267, 306, 309, 326, 370}) EXPECT_FALSE(book_is_control_id(id)) << id;
}

// ---- the book in the window, over a private profile folder ----

class BookWindowTest : public test::PagesProfileFolder {
 protected:
  Contact mine(std::string address, std::string name) {
    Contact c = contact(std::move(address), std::move(name));
    c.server = server;
    return c;
  }
  void open_book(PagesWindow& win) {
    win.click(wid::kRecent);
    win.jobs.run_all();
  }
};

TEST_F(BookWindowTest, AliasAndMemoAreTrimmedCutAndSaved) {
  write("contacts.json", profile_contacts_to_json({mine(kPcA, "Desk")}));
  PagesWindow win;
  open_book(win);
  ASSERT_EQ(win.w->page(), page::kBook);
  EXPECT_EQ(win.view.text(261), kPcA);
  win.click(265);
  ASSERT_EQ(win.w->page(), page::kBookEdit);
  EXPECT_EQ(win.view.text(240), "Desk   ·   " + kPcA);
  EXPECT_FALSE(win.view.enabled(184));
  win.view.set_text(wid::kAliasEdit, "   ");
  win.w->command(wid::kAliasEdit, UiNotify::Changed);
  EXPECT_FALSE(win.view.enabled(184));  // only surrounding spaces changed

  const std::string alias = "  " + std::string(100, 'x') + "  ";
  win.view.set_text(wid::kAliasEdit, alias);
  win.w->command(wid::kAliasEdit, UiNotify::Changed);
  EXPECT_TRUE(win.view.enabled(184));
  win.view.set_text(183, "  메모  ");
  win.click(184);
  win.jobs.run_all();
  auto stored = profile_parse_contacts(read("contacts.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->at(0).alias, std::string(80, 'x'));
  EXPECT_EQ(stored->at(0).memo, "메모");
  EXPECT_EQ(win.view.status(), "별칭과 PC 메모를 저장했습니다.");
  EXPECT_EQ(win.w->page(), page::kBook);
  EXPECT_FALSE(win.pages->book_editing());
  EXPECT_EQ(win.view.notes_broadcasts, 1);
}

TEST_F(BookWindowTest, SavingAPcAnotherWindowDeletedWritesNothingAndKeepsTheEditor) {
  write("contacts.json", profile_contacts_to_json({mine(kPcA, "Desk"), mine(kPcB, "Other")}));
  PagesWindow win;
  open_book(win);
  win.click(265);
  // Another window removes the PC.
  write("contacts.json", profile_contacts_to_json({mine(kPcB, "Other")}));
  const std::string before = read("contacts.json");
  win.view.set_text(wid::kAliasEdit, "새 이름");
  win.w->command(wid::kAliasEdit, UiNotify::Changed);
  win.click(184);
  win.jobs.run_all();
  EXPECT_EQ(read("contacts.json"), before);
  EXPECT_EQ(win.view.status(), "다른 창에서 이 PC를 목록에서 삭제했습니다.");
  EXPECT_EQ(win.w->page(), page::kBookEdit);
  EXPECT_TRUE(win.pages->book_editing());
  EXPECT_EQ(win.view.notes_broadcasts, 0);
}

TEST_F(BookWindowTest, DeletingAsksAndForgetsTheReconnectCardsPc) {
  write("contacts.json", profile_contacts_to_json({mine(kPcA, "Desk")}));
  PagesWindow win;
  open_book(win);
  win.click(265);
  win.click(162);
  ASSERT_EQ(win.dialogs.asks.size(), 1u);
  EXPECT_EQ(win.dialogs.asks[0].caption, "목록에서 삭제");
  EXPECT_EQ(win.dialogs.asks[0].text, "Desk을(를) 최근 접속과 즐겨찾기에서 삭제할까요?");
  win.dialogs.answer(false);
  win.jobs.run_all();
  EXPECT_EQ(profile_parse_contacts(read("contacts.json"))->size(), 1u);
  win.click(162);
  win.dialogs.answer(true);
  win.jobs.run_all();
  EXPECT_TRUE(profile_parse_contacts(read("contacts.json"))->empty());
  EXPECT_EQ(win.w->page(), page::kBook);
  EXPECT_TRUE(win.view.visible(237));
}

TEST_F(BookWindowTest, StarTogglesTheFavouriteAndSearchFilters) {
  write("contacts.json", profile_contacts_to_json({mine(kPcA, "Sales desk"), mine(kPcB, "Lab")}));
  PagesWindow win;
  open_book(win);
  EXPECT_EQ(win.view.text(322), "☆");
  win.click(322);
  win.jobs.run_all();
  EXPECT_EQ(win.view.text(322), "★");
  EXPECT_TRUE(profile_parse_contacts(read("contacts.json"))->at(0).favorite);
  win.view.set_text(wid::kBookSearch, "  LAB ");
  win.w->command(wid::kBookSearch, UiNotify::Changed);
  EXPECT_EQ(win.view.text(235), "최근 접속    1–1 / 1대");
  EXPECT_EQ(win.view.text(261), kPcB);
  win.click(164);  // clears the search
  EXPECT_EQ(win.view.text(235), "최근 접속    1–2 / 2대");
  win.click(231);
  EXPECT_EQ(win.view.text(235), "즐겨찾기    1–1 / 1대");
}

TEST_F(BookWindowTest, ConnectWithPasswordFillsTheConnectPage) {
  write("contacts.json", profile_contacts_to_json({mine(kPcA, "Desk")}));
  PagesWindow win;
  open_book(win);
  win.click(264);
  win.jobs.run_all();
  EXPECT_EQ(win.w->page(), page::kConnect);
  EXPECT_EQ(win.view.text(wid::kConnectTarget), kPcA);
  EXPECT_EQ(win.view.focused, wid::kConnectPassword);
  EXPECT_EQ(win.view.status(), "Desk 선택");
}

TEST_F(BookWindowTest, BadFilesShowTheErrorKeepThePageAndStayByteIdentical) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"empty", ""},
      {"truncated", "[{\"server\":\"SECRET\",\"address\""},
      {"repeated key",
       "[{\"server\":\"SECRET\",\"server\":\"SECRET2\",\"address\":\"a\",\"name\":\"n\",\"favorite\":false}]"},
      {"unknown quality",
       "[{\"server\":\"s\",\"address\":\"a\",\"name\":\"SECRET\",\"favorite\":false,\"quality\":\"fast\"}]"},
  };
  const std::string history = profile_history_to_json({{"s1", "2024-01-01 10:00:00", server, kPcA, "DESK-COMPUTER", "ag", "접속", ""}});
  for (const auto& [name, bytes] : bad) {
    write("contacts.json", bytes);
    write("history.json", history);
    PagesWindow win;
    win.click(wid::kRecent);
    win.jobs.run_all();
    EXPECT_FALSE(win.view.status().empty()) << name;
    EXPECT_EQ(win.view.status().find("SECRET"), std::string::npos) << name << win.view.status();
    EXPECT_EQ(read("contacts.json"), bytes) << name;
    EXPECT_EQ(read("history.json"), history) << name;

    // The history page still reads: the PC column shows computer names.
    win.click(wid::kHistory);
    win.jobs.run_all();
    ASSERT_EQ(win.widgets.history.size(), 1u) << name;
    EXPECT_EQ(win.widgets.history[0].pc, "DESK-COMPUTER") << name;
    EXPECT_EQ(read("contacts.json"), bytes) << name;
  }
  // A damaged history file: the history page shows the error and keeps its (empty) list.
  for (const auto& [name, bytes] : bad) {
    write("contacts.json", "[]");
    write("history.json", bytes);
    PagesWindow win;
    win.click(wid::kHistory);
    win.jobs.run_all();
    EXPECT_FALSE(win.view.status().empty()) << name;
    EXPECT_TRUE(win.widgets.history.empty()) << name;
    EXPECT_EQ(read("history.json"), bytes) << name;
  }
}

TEST_F(BookWindowTest, LongAndHostileNamesAreShortenedAndCleaned) {
  Contact c = mine(kPcA, std::string(10'000, 'N'));
  c.memo = std::string(600, 'm');
  Contact evil = mine(kPcB, "\xE2\x80\xAE" "evil<b>x</b>");
  write("contacts.json", profile_contacts_to_json({c, evil}));
  PagesWindow win;
  open_book(win);
  EXPECT_LE(win.view.text(323).size(), 80u);
  EXPECT_EQ(win.view.text(174).size(), std::string("…").size() + 14);
  EXPECT_EQ(win.view.text(333).find("\xE2\x80\xAE"), std::string::npos);
  EXPECT_TRUE(win.view.text(333).starts_with("evil<b")) << win.view.text(333);
}

}  // namespace
}  // namespace tir
