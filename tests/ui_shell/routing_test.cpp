// The window's input routing as a (page, focus, event) → effect table, the wheel's translation
// and the drop list's local paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/window_messages.h"

namespace tir {
namespace {

using A = ShellAction;
using K = ShellKey;

RouteEffect effect(A a, bool consumed) { return {a, std::nullopt, consumed}; }
RouteEffect command(int id, bool consumed) { return {A::None, id, consumed}; }
const RouteEffect kPassOn{};

struct KeyCase {
  const char* rule;
  int page;
  int focus;
  K key;
  RouteEffect expected;
};

TEST(ShellRouting, KeysByPageAndFocus) {
  const KeyCase cases[] = {
      // Page 3: the book's list keys on the search edit and the row buttons.
      {"up in search", 3, 181, K::Up, effect(A::BookSelectUp, true)},
      {"down in search", 3, 181, K::Down, effect(A::BookSelectDown, true)},
      {"enter in search does nothing", 3, 181, K::Enter, effect(A::None, true)},
      {"up on a row", 3, 333, K::Up, effect(A::BookSelectUp, true)},
      {"down on the last row", 3, 363, K::Down, effect(A::BookSelectDown, true)},
      {"enter on a row", 3, 323, K::Enter, effect(A::BookEnterRow, true)},
      {"up elsewhere on page 3", 3, 164, K::Up, kPassOn},
      {"page up anywhere", 3, 164, K::PageUp, effect(A::BookPageUp, true)},
      {"page down without focus", 3, 0, K::PageDown, effect(A::BookPageDown, true)},
      {"row ids off page 3", 2, 323, K::Up, kPassOn},
      {"page keys off page 3", 5, 0, K::PageDown, kPassOn},
      // Page 2: the favourites strip follows Left and Right on its controls; the key goes on.
      {"left on 232", 2, 232, K::Left, effect(A::StripLeft, false)},
      {"right on a card", 2, 305, K::Right, effect(A::StripRight, false)},
      {"right on the second card row", 2, 310, K::Right, effect(A::StripRight, false)},
      {"left on another control", 2, 122, K::Left, kPassOn},
      {"strip ids off page 2", 3, 232, K::Left, kPassOn},
      // Enter posts the page's main command and goes on.
      {"enter in the code edit", 2, 122, K::Enter, command(123, false)},
      {"enter in the PC ID edit", 2, 156, K::Enter, command(123, false)},
      {"enter in the email edit", 8, 223, K::Enter, command(226, false)},
      {"enter in the password edit", 8, 225, K::Enter, command(226, false)},
      {"enter elsewhere on page 8", 8, 227, K::Enter, kPassOn},
      // Escape by page.
      {"escape on page 0 goes on", 0, 0, K::Escape, kPassOn},
      {"escape on page 2 goes on", 2, 122, K::Escape, kPassOn},
      {"escape on page 1 is swallowed", 1, 0, K::Escape, effect(A::CloseDropDown, true)},
      {"escape on page 3", 3, 181, K::Escape, command(164, true)},
      {"escape on page 4", 4, 0, K::Escape, command(170, true)},
      {"escape on page 5", 5, 0, K::Escape, command(187, true)},
      {"escape on page 6", 6, 0, K::Escape, command(195, true)},
      {"escape on page 7", 7, 0, K::Escape, command(208, true)},
      {"escape on page 8", 8, 223, K::Escape, command(227, true)},
      {"escape on page 9", 9, 0, K::Escape, command(239, true)},
      {"escape on page 10", 10, 0, K::Escape, command(276, true)},
      {"other keys", 3, 181, K::Other, kPassOn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(route_key(static_cast<std::uint8_t>(c.page), c.focus, c.key), c.expected);
  }
}

TEST(ShellRouting, VerticalWheelMovesTheBookOnPageThreeOnly) {
  EXPECT_EQ(route_wheel(3, 120), effect(A::BookRowUp, false));
  EXPECT_EQ(route_wheel(3, -120), effect(A::BookRowDown, false));
  EXPECT_EQ(route_wheel(3, -1), effect(A::BookRowDown, false));
  EXPECT_EQ(route_wheel(2, 120), kPassOn);
  EXPECT_EQ(route_wheel(0, -120), kPassOn);
}

TEST(ShellRouting, HorizontalWheelMovesTheStripOncePerEvent) {
  struct Case {
    const char* rule;
    std::vector<int> deltas;
    std::vector<A> moves;
    std::int32_t left;
  };
  const Case cases[] = {
      {"two halves move once", {60, 60}, {A::None, A::StripRight}, 0},
      {"one large turn moves once, nothing kept", {360}, {A::StripRight}, 0},
      {"left turns", {-120, -30}, {A::StripLeft, A::None}, -30},
      {"the rest keeps its sign", {-250}, {A::StripLeft}, -10},
      {"back and forth cancel", {90, -90, 90}, {A::None, A::None, A::None}, 90},
      {"a turn past the limit after a rest", {100, 150}, {A::None, A::StripRight}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    std::int32_t hwheel = 0;
    std::vector<A> moves;
    for (int d : c.deltas) {
      const RouteEffect e = route_hwheel(2, d, hwheel);
      EXPECT_TRUE(e.consumed);
      moves.push_back(e.action);
    }
    EXPECT_EQ(moves, c.moves);
    EXPECT_EQ(hwheel, c.left);
  }
  std::int32_t hwheel = 0;
  EXPECT_EQ(route_hwheel(3, 360, hwheel), kPassOn) << "the strip is page 2's";
  EXPECT_EQ(hwheel, 0);
}

TEST(ShellRouting, WheelEventsBecomeTheWindowsTurns) {
  struct Case {
    int x, y;
    WheelTurns expected;
  };
  const Case cases[] = {
      {0, 120, {120, std::nullopt}},
      {0, -240, {-240, std::nullopt}},
      {-120, 0, {std::nullopt, 120}},  // Qt counts a turn to the right as negative
      {120, 0, {std::nullopt, -120}},
      {30, 120, {120, -30}},
      {0, 0, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(wheel_turns(c.x, c.y), c.expected);
  }
}

TEST(ShellRouting, DropsTakeLocalFileUrlsOnly) {
  using Paths = std::optional<std::vector<std::string>>;
  struct Case {
    const char* rule;
    std::vector<std::string> urls;
    Paths expected;
  };
  const Case cases[] = {
      {"one file", {"file:///home/a/report.txt"}, Paths{{"/home/a/report.txt"}}},
      {"encoded Korean name and a folder",
       {"file:///tmp/%ED%8C%8C%EC%9D%BC%20%ED%8F%B4%EB%8D%94/%EB%B3%B4%EA%B3%A0%EC%84%9C%201.txt", "file:///tmp/dir"},
       Paths{{"/tmp/파일 폴더/보고서 1.txt", "/tmp/dir"}}},
      {"localhost", {"file://localhost/etc/hosts"}, Paths{{"/etc/hosts"}}},
      {"another host", {"file://server/share/x"}, std::nullopt},
      {"a web address", {"https://example.com/x"}, std::nullopt},
      {"one bad among good", {"file:///a", "smb://h/b"}, std::nullopt},
      {"a query", {"file:///a?x=1"}, std::nullopt},
      {"an encoded NUL", {"file:///a%00b"}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    EXPECT_EQ(dropped_local_paths(c.urls), c.expected);
  }
}

}  // namespace
}  // namespace tir
