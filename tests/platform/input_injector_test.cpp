// The injector's decisions over a scripted desktop: what it asks the desktop to do for each
// event, the held button, protected targets, the replies, and the validate-only mode.
#include "platform/input_injector.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/log.h"

namespace tir {
namespace {

class ScriptedDesktop final : public InputDesktop {
 public:
  bool monitor_unchanged(const Monitor&) override { return unchanged; }
  bool protected_at(ScreenPoint p) override {
    asked_at.push_back(p);
    return protect_points;
  }
  bool foreground_protected() override { return protect_foreground; }
  // Takes `room` more actions, then refuses all but button releases, as a full queue does.
  bool send(InputAction action) override {
    const auto* button = std::get_if<ButtonAction>(&action);
    if (!(button && !button->down)) {
      if (room == 0) return false;
      if (room > 0) --room;
    }
    sent.push_back(std::move(action));
    return true;
  }

  bool unchanged = true;
  bool protect_points = false;
  bool protect_foreground = false;
  int room = -1;  // no limit
  std::vector<ScreenPoint> asked_at;
  std::vector<InputAction> sent;
};

const Monitor kPrimary{"DISPLAY1", 1920, 1080, 0, 0, true};
const Monitor kRightOf{"DISPLAY2", 1366, 768, 1920, 0, false};

InputEvent event(std::string_view text) {
  auto json = parse_json_strict(text);
  EXPECT_TRUE(json) << text;
  auto e = json ? parse_input_event(*json) : std::nullopt;
  EXPECT_TRUE(e) << text;
  return e ? *e : InputEvent(UpEvent{});
}

class InjectorTest : public ::testing::Test {
 protected:
  void SetUp() override { injector->release_held_button(); }
  void TearDown() override { injector->release_held_button(); }

  std::optional<InputReply> apply(std::string_view text, const Monitor& m = kPrimary) {
    return injector->apply(event(text), m);
  }

  std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
  std::shared_ptr<InputInjector> injector = desktop_input_injector(desktop);
};

TEST_F(InjectorTest, RightDownTwoDragsAndUpPressMoveMoveAndRelease) {
  EXPECT_EQ(apply(R"({"type":"down","button":"right","x":0,"y":0})"), InputReply(AppliedAt{{0, 0}}));
  EXPECT_EQ(apply(R"({"type":"drag","x":0.5,"y":0})"), InputReply(AppliedAt{{960, 0}}));
  EXPECT_EQ(apply(R"({"type":"drag","x":1,"y":1})"), InputReply(AppliedAt{{1919, 1079}}));
  EXPECT_EQ(apply(R"({"type":"up"})"), InputReply(Released{}));
  EXPECT_EQ(desktop->sent, (std::vector<InputAction>{PointerTo{{0, 0}}, ButtonAction{MouseButton::Right, true},
                                                     PointerTo{{960, 0}}, PointerTo{{1919, 1079}},
                                                     ButtonAction{MouseButton::Right, false}}));
  EXPECT_FALSE(injector->release_held_button()) << "the up cleared it";
}

TEST_F(InjectorTest, ASecondDownReleasesTheFirstButtonBeforePressing) {
  apply(R"({"type":"down","x":0,"y":0})");
  apply(R"({"type":"down","button":"right","x":0,"y":0})");
  EXPECT_EQ(desktop->sent,
            (std::vector<InputAction>{PointerTo{{0, 0}}, ButtonAction{MouseButton::Left, true}, PointerTo{{0, 0}},
                                      ButtonAction{MouseButton::Left, false}, ButtonAction{MouseButton::Right, true}}));
  desktop->sent.clear();
  EXPECT_TRUE(injector->release_held_button());
  EXPECT_EQ(desktop->sent, std::vector<InputAction>{InputAction(ButtonAction{MouseButton::Right, false})});
  EXPECT_FALSE(injector->release_held_button()) << "two releases never send the same up twice";
}

TEST_F(InjectorTest, PointsMapToTheDisplaysPixelsOnTheVirtualScreen) {
  EXPECT_EQ(apply(R"({"type":"click","x":0.5,"y":0})"), InputReply(AppliedAt{{960, 0}}));
  EXPECT_EQ(apply(R"({"type":"click","x":0.5,"y":1})", kRightOf), InputReply(AppliedAt{{1920 + 683, 767}}))
      << "round(0.5 × 1365) is 683";
  EXPECT_EQ(apply(R"({"type":"move","x":1,"y":0})"), std::nullopt) << "a move on a desktop is not answered";
  EXPECT_EQ(desktop->sent.back(), InputAction(PointerTo{{1919, 0}}));
}

TEST_F(InjectorTest, ADragWithoutAHeldButtonIsDroppedBeforeThePointerMoves) {
  EXPECT_EQ(apply(R"({"type":"drag","x":0.5,"y":0.5})"), std::nullopt);
  EXPECT_TRUE(desktop->sent.empty());
  EXPECT_TRUE(desktop->asked_at.empty());
}

struct ProtectedCase {
  const char* name;
  friend void PrintTo(const ProtectedCase& c, std::ostream* os) { *os << c.name; }
  const char* message;
};

class PointerOverProtectedWindow : public InjectorTest, public ::testing::WithParamInterface<ProtectedCase> {};

// A pointer event over a protected window lets go of a held button and does nothing else.
TEST_P(PointerOverProtectedWindow, ReleasesTheHeldButtonAndStops) {
  apply(R"({"type":"down","x":0,"y":0})");
  desktop->sent.clear();
  desktop->protect_points = true;
  EXPECT_EQ(apply(GetParam().message), std::nullopt);
  EXPECT_EQ(desktop->sent, std::vector<InputAction>{InputAction(ButtonAction{MouseButton::Left, false})});
  EXPECT_FALSE(injector->release_held_button());
}

INSTANTIATE_TEST_SUITE_P(Events, PointerOverProtectedWindow,
                         ::testing::Values(ProtectedCase{"move", R"({"type":"move","x":0.5,"y":0.5})"},
                                           ProtectedCase{"drag", R"({"type":"drag","x":0.5,"y":0.5})"},
                                           ProtectedCase{"down", R"({"type":"down","x":0.5,"y":0.5})"},
                                           ProtectedCase{"wheel", R"({"type":"wheel","x":0.5,"y":0.5,"delta":120})"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InjectorTest, AClickOverAProtectedWindowDoesNothingAndKeepsTheHeldButton) {
  apply(R"({"type":"down","x":0,"y":0})");
  desktop->sent.clear();
  desktop->protect_points = true;
  EXPECT_EQ(apply(R"({"type":"click","x":0.5,"y":0.5})"), std::nullopt);
  EXPECT_TRUE(desktop->sent.empty());
  EXPECT_EQ(desktop->asked_at, (std::vector<ScreenPoint>{{0, 0}, {960, 540}}));
  EXPECT_TRUE(injector->release_held_button()) << "still held";
}

TEST_F(InjectorTest, AClickMovesAndClicksWithoutTouchingTheHeldButton) {
  EXPECT_EQ(apply(R"({"type":"click","button":"right","x":0,"y":1})"), InputReply(AppliedAt{{0, 1079}}));
  EXPECT_EQ(desktop->sent,
            (std::vector<InputAction>{PointerTo{{0, 1079}}, ClickAction{MouseButton::Right}}));
  EXPECT_FALSE(injector->release_held_button());
}

struct KeyboardCase {
  const char* name;
  friend void PrintTo(const KeyboardCase& c, std::ostream* os) { *os << c.name; }
  const char* message;
  InputAction action;
  std::optional<InputReply> reply;
};

class KeyboardEvents : public InjectorTest, public ::testing::WithParamInterface<KeyboardCase> {};

TEST_P(KeyboardEvents, GoToTheForegroundUnlessItIsProtected) {
  EXPECT_EQ(apply(GetParam().message), GetParam().reply);
  EXPECT_EQ(desktop->sent, std::vector<InputAction>{GetParam().action});
  desktop->sent.clear();
  desktop->protect_foreground = true;
  EXPECT_EQ(apply(GetParam().message), std::nullopt);
  EXPECT_TRUE(desktop->sent.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Events, KeyboardEvents,
    ::testing::Values(
        KeyboardCase{"key_enter", R"({"type":"key","key":"Enter"})", KeyAction{{}, 13}, std::nullopt},
        KeyboardCase{"key_arrow", R"({"type":"key","key":"ArrowLeft"})", KeyAction{{}, 37}, std::nullopt},
        KeyboardCase{"text_hangul", R"({"type":"text","text":"한"})", TextAction{U'한'}, std::nullopt},
        KeyboardCase{"text_beyond_basic_plane", R"({"type":"text","text":"\ud83d\ude00"})",
                     TextAction{U'\U0001F600'}, std::nullopt},
        KeyboardCase{"chord_ctrl_c", R"({"type":"chord","ctrl":true,"key":"c"})", KeyAction{{kCtrlKey}, 'C'},
                     InputReply(AppliedKey{"c"})},
        KeyboardCase{"chord_ctrl_shift_left", R"({"type":"chord","ctrl":true,"shift":true,"key":"Left"})",
                     KeyAction{{kCtrlKey, kShiftKey}, 37}, InputReply(AppliedKey{"Left"})},
        KeyboardCase{"chord_all_three", R"({"type":"chord","alt":true,"ctrl":true,"shift":true,"key":"7"})",
                     KeyAction{{kCtrlKey, kShiftKey, kAltKey}, '7'}, InputReply(AppliedKey{"7"})}),
    [](const auto& info) { return std::string(info.param.name); });

struct WheelCase {
  const char* name;
  friend void PrintTo(const WheelCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::int32_t> deltas;
  std::vector<std::int32_t> notches;
  std::int32_t rest;
};

class WheelRests : public ::testing::TestWithParam<WheelCase> {};

TEST_P(WheelRests, CarryToTheNextTurnTheSameWay) {
  WheelNotches wheel;
  std::vector<std::int32_t> notches;
  for (std::int32_t d : GetParam().deltas) notches.push_back(wheel.add(d));
  EXPECT_EQ(notches, GetParam().notches);
  EXPECT_EQ(wheel.rest(), GetParam().rest);
}

INSTANTIATE_TEST_SUITE_P(
    Turns, WheelRests,
    ::testing::Values(WheelCase{"one_notch", {120}, {1}, 0}, WheelCase{"ten_notches_up", {1200}, {10}, 0},
                      WheelCase{"ten_notches_down", {-1200}, {-10}, 0},
                      WheelCase{"two_halves_make_one", {60, 60}, {0, 1}, 0},
                      WheelCase{"rest_kept", {250}, {2}, 10}, WheelCase{"rest_added", {-250, -230}, {-2, -2}, 0},
                      WheelCase{"small_steps", {40, 40, 40, 40}, {0, 0, 1, 0}, 40},
                      WheelCase{"turning_back_drops_the_rest", {100, -60}, {0, 0}, -60},
                      WheelCase{"turning_back_a_whole_notch", {100, -120}, {0, -1}, 0},
                      WheelCase{"zero_keeps_the_rest", {90, 0, 30}, {0, 0, 1}, 0},
                      WheelCase{"largest_rest_and_turn", {119, 1200}, {0, 10}, 119}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InjectorTest, WheelTurnsWholeNotchesAndAnswersEveryTurn) {
  EXPECT_EQ(apply(R"({"type":"wheel","x":0,"y":0,"delta":-5000})"), InputReply(AppliedAt{{0, 0}}));
  EXPECT_EQ(apply(R"({"type":"wheel","x":0,"y":0,"delta":0})"), InputReply(AppliedAt{{0, 0}}));
  EXPECT_EQ(apply(R"({"type":"wheel","x":0,"y":0,"delta":60})"), InputReply(AppliedAt{{0, 0}}));
  EXPECT_EQ(apply(R"({"type":"wheel","x":0,"y":0,"delta":60})"), InputReply(AppliedAt{{0, 0}}));
  EXPECT_EQ(desktop->sent, (std::vector<InputAction>{PointerTo{{0, 0}}, WheelAction{-10}, PointerTo{{0, 0}},
                                                     PointerTo{{0, 0}}, PointerTo{{0, 0}}, WheelAction{1}}));
}

TEST_F(InjectorTest, NothingHappensOnADisplayThatChanged) {
  apply(R"({"type":"down","x":0,"y":0})");
  desktop->sent.clear();
  desktop->unchanged = false;
  for (const char* m : {R"({"type":"click","x":0,"y":0})", R"({"type":"key","key":"Enter"})",
                        R"({"type":"chord","ctrl":true,"key":"V"})", R"({"type":"up"})"})
    EXPECT_EQ(apply(m), std::nullopt) << m;
  EXPECT_TRUE(desktop->sent.empty());
  EXPECT_FALSE(injector->monitor_unchanged(kPrimary));
  EXPECT_TRUE(injector->release_held_button()) << "the session's own release still lets go";
}

struct RefusedCase {
  const char* name;
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
  const char* before;  // applied while the desktop takes everything; may be null
  int room;            // actions the desktop still takes for the event
  const char* message;
  std::vector<InputAction> sent;
  bool held_after;
};

class RefusedOutput : public InjectorTest, public ::testing::WithParamInterface<RefusedCase> {};

// An event whose output the desktop refuses ends there, unanswered; a press that was refused
// leaves no button held, so no release follows for it.
TEST_P(RefusedOutput, EndsTheEventWithoutAReply) {
  const RefusedCase& c = GetParam();
  if (c.before) apply(c.before);
  desktop->sent.clear();
  desktop->room = c.room;
  EXPECT_EQ(apply(c.message), std::nullopt);
  EXPECT_EQ(desktop->sent, c.sent);
  EXPECT_EQ(injector->release_held_button(), c.held_after);
}

constexpr const char* kLeftDown = R"({"type":"down","x":0,"y":0})";

INSTANTIATE_TEST_SUITE_P(
    Events, RefusedOutput,
    ::testing::Values(
        RefusedCase{"move", nullptr, 0, R"({"type":"move","x":0.5,"y":0.5})", {}, false},
        RefusedCase{"drag", kLeftDown, 0, R"({"type":"drag","x":0.5,"y":0.5})", {}, true},
        RefusedCase{"down", nullptr, 0, R"({"type":"down","x":0.5,"y":0.5})", {}, false},
        RefusedCase{"down_after_the_pointer_moved", nullptr, 1, R"({"type":"down","x":0.5,"y":0.5})",
                    {PointerTo{{960, 540}}}, false},
        RefusedCase{"second_down_still_releases_the_first", kLeftDown, 1,
                    R"({"type":"down","button":"right","x":0,"y":0})",
                    {PointerTo{{0, 0}}, ButtonAction{MouseButton::Left, false}}, false},
        RefusedCase{"wheel", nullptr, 0, R"({"type":"wheel","x":0,"y":0,"delta":120})", {}, false},
        RefusedCase{"wheel_after_the_pointer_moved", nullptr, 1, R"({"type":"wheel","x":0,"y":0,"delta":120})",
                    {PointerTo{{0, 0}}}, false},
        RefusedCase{"click_without_the_pointer_there", nullptr, 0, R"({"type":"click","x":0,"y":0})", {}, false},
        RefusedCase{"click_after_the_pointer_moved", kLeftDown, 1, R"({"type":"click","x":1,"y":1})",
                    {PointerTo{{1919, 1079}}}, true},
        RefusedCase{"chord", nullptr, 0, R"({"type":"chord","ctrl":true,"key":"v"})", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InjectorTest, ReleasesGoThroughWhenTheDesktopRefusesEverythingElse) {
  apply(kLeftDown);
  desktop->sent.clear();
  desktop->room = 0;
  EXPECT_EQ(apply(R"({"type":"up"})"), InputReply(Released{}));
  apply(kLeftDown);
  EXPECT_FALSE(injector->release_held_button()) << "the refused press holds nothing";
  EXPECT_EQ(desktop->sent, std::vector<InputAction>{InputAction(ButtonAction{MouseButton::Left, false})});
}

// The desktop's bounded queue, with a limit of two: what it takes, what it refuses, and the
// order the consumer gets.
TEST(InputActionQueueTest, RefusesPastTheLimitButReleasesAndKeepsTheOrder) {
  struct Step {
    const char* what;
    std::optional<InputAction> push;       // else a pop
    bool taken;                            // for a push
    std::optional<InputAction> popped;     // for a pop
  };
  const InputAction release = ButtonAction{MouseButton::Left, false};
  const Step steps[] = {
      {"pointer", PointerTo{{1, 1}}, true, {}},
      {"text a", TextAction{U'a'}, true, {}},
      {"text b past the limit", TextAction{U'b'}, false, {}},
      {"press past the limit", ButtonAction{MouseButton::Left, true}, false, {}},
      {"release past the limit", release, true, {}},
      {"click past the limit", ClickAction{MouseButton::Left}, false, {}},
      {"first pop", std::nullopt, false, PointerTo{{1, 1}}},
      {"text c, still two waiting", TextAction{U'c'}, false, {}},
      {"second pop", std::nullopt, false, TextAction{U'a'}},
      {"text c with room again", TextAction{U'c'}, true, {}},
      {"third pop", std::nullopt, false, release},
      {"fourth pop", std::nullopt, false, TextAction{U'c'}},
      {"empty", std::nullopt, false, std::nullopt},
  };
  InputActionQueue queue(2);
  for (const Step& s : steps) {
    if (s.push) EXPECT_EQ(queue.push(*s.push), s.taken) << s.what;
    else EXPECT_EQ(queue.pop(), s.popped) << s.what;
  }
  EXPECT_TRUE(queue.empty());
}

TEST(InputActionQueueTest, WarnsOncePerOverflowWithoutWhatWasRefused) {
  auto warnings = [](const std::string& err) {
    std::size_t n = 0;
    for (std::size_t at = err.find(" warn input: "); at != std::string::npos; at = err.find(" warn input: ", at + 1)) ++n;
    return n;
  };
  InputActionQueue queue(1);
  log_set_level(LogLevel::Warn);
  ::testing::internal::CaptureStderr();
  queue.push(TextAction{U'x'});
  for (int i = 0; i < 3; ++i) queue.push(TextAction{U'Q'});
  queue.push(TextAction{U'Q'});
  queue.push(ButtonAction{MouseButton::Left, false});
  queue.pop();  // one left: the overflow goes on
  queue.push(TextAction{U'Q'});
  queue.push(TextAction{U'Q'});
  const std::string first = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  queue.pop();  // emptied: the overflow is over
  queue.push(TextAction{U'x'});
  queue.push(TextAction{U'Q'});
  const std::string second = ::testing::internal::GetCapturedStderr();
  log_set_level(std::nullopt);
  EXPECT_EQ(warnings(first), 1u) << first;
  EXPECT_EQ(warnings(second), 1u) << second;
  EXPECT_EQ(first.find('Q'), std::string::npos) << first;
}

class ValidateOnly : public ::testing::Test {
 protected:
  void SetUp() override { injector->release_held_button(); }
  void TearDown() override { injector->release_held_button(); }
  std::optional<InputReply> apply(std::string_view text) { return injector->apply(event(text), kRightOf); }
  std::shared_ptr<InputInjector> injector = validate_only_input_injector();
};

TEST_F(ValidateOnly, AnswersEveryEventAsTheDesktopWouldAndKeepsTheHeldButton) {
  EXPECT_EQ(apply(R"({"type":"move","x":0,"y":0})"), InputReply(AppliedAt{{1920, 0}}));
  EXPECT_EQ(apply(R"({"type":"drag","x":0,"y":0})"), std::nullopt) << "no button held";
  EXPECT_EQ(apply(R"({"type":"down","x":1,"y":1})"), InputReply(AppliedAt{{3285, 767}}));
  EXPECT_EQ(apply(R"({"type":"drag","x":0,"y":0})"), InputReply(AppliedAt{{1920, 0}}));
  EXPECT_EQ(apply(R"({"type":"up"})"), InputReply(Released{}));
  EXPECT_EQ(apply(R"({"type":"drag","x":0,"y":0})"), std::nullopt) << "the up cleared it";
  EXPECT_EQ(apply(R"({"type":"up"})"), InputReply(Released{})) << "answered with nothing held too";
  EXPECT_EQ(apply(R"({"type":"wheel","x":0,"y":0,"delta":7})"), InputReply(AppliedAt{{1920, 0}}));
  EXPECT_EQ(apply(R"({"type":"click","x":0,"y":0})"), InputReply(AppliedAt{{1920, 0}}));
  EXPECT_EQ(apply(R"({"type":"key","key":"F5"})"), InputReply(AppliedKey{"F5"}));
  EXPECT_EQ(apply(R"({"type":"text","text":"가"})"), InputReply(AppliedKey{"text"}));
  EXPECT_EQ(apply(R"({"type":"chord","ctrl":true,"key":"v"})"), InputReply(AppliedKey{"v"}));
  EXPECT_TRUE(injector->monitor_unchanged(kPrimary));
}

TEST_F(ValidateOnly, SharesTheProcessWideHeldButtonWithTheDesktopInjector) {
  apply(R"({"type":"down","x":0,"y":0})");
  auto desktop = std::make_shared<ScriptedDesktop>();
  auto other = desktop_input_injector(desktop);
  EXPECT_TRUE(other->release_held_button());
  EXPECT_EQ(desktop->sent, std::vector<InputAction>{InputAction(ButtonAction{MouseButton::Left, false})});
  EXPECT_FALSE(injector->release_held_button());
}

}  // namespace
}  // namespace tir
