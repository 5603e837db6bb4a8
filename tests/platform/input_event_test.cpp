// Reading the agent's input events: which messages become which typed events, which are dropped,
// the replies' wire form and the mapping of fractions to pixels.
#include "platform/input_event.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"

namespace tir {
namespace {

std::optional<InputEvent> parse(std::string_view text) {
  auto json = parse_json_strict(text);
  EXPECT_TRUE(json) << text;
  return json ? parse_input_event(*json) : std::nullopt;
}

struct ReadCase {
  const char* name;
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
  const char* message;
  InputEvent expected;
};

class InputEventReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(InputEventReads, AsTheTypedEvent) {
  const auto event = parse(GetParam().message);
  ASSERT_TRUE(event) << GetParam().message;
  EXPECT_EQ(*event, GetParam().expected) << GetParam().message;
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, InputEventReads,
    ::testing::Values(
        ReadCase{"move_corner", R"({"epoch":3,"frame":10,"type":"move","x":1,"y":0})", MoveEvent{{1.0, 0.0}}},
        ReadCase{"move_fractions", R"({"type":"move","x":0.25,"y":0.75})", MoveEvent{{0.25, 0.75}}},
        ReadCase{"move_negative_zero", R"({"type":"move","x":-0.0,"y":0})", MoveEvent{{0.0, 0.0}}},
        ReadCase{"drag", R"({"type":"drag","x":0.5,"y":0.5,"epoch":null,"frame":null})", DragEvent{{0.5, 0.5}}},
        ReadCase{"down_right", R"({"type":"down","button":"right","x":0,"y":1})",
                 DownEvent{MouseButton::Right, {0.0, 1.0}}},
        ReadCase{"down_without_button_is_left", R"({"type":"down","x":0,"y":1})",
                 DownEvent{MouseButton::Left, {0.0, 1.0}}},
        ReadCase{"up_needs_nothing", R"({"type":"up","epoch":1})", UpEvent{}},
        ReadCase{"click_left", R"({"type":"click","button":"left","x":0.5,"y":0.5})",
                 ClickEvent{MouseButton::Left, {0.5, 0.5}}},
        ReadCase{"click_other_button_is_left", R"({"type":"click","button":"middle","x":0.5,"y":0.5})",
                 ClickEvent{MouseButton::Left, {0.5, 0.5}}},
        ReadCase{"click_capital_right_is_left", R"({"type":"click","button":"Right","x":0.5,"y":0.5})",
                 ClickEvent{MouseButton::Left, {0.5, 0.5}}},
        ReadCase{"click_number_button_is_left", R"({"type":"click","button":2,"x":0.5,"y":0.5})",
                 ClickEvent{MouseButton::Left, {0.5, 0.5}}},
        ReadCase{"wheel_one_notch", R"({"type":"wheel","x":0,"y":0,"delta":120})", WheelEvent{{0.0, 0.0}, 120}},
        ReadCase{"wheel_zero", R"({"type":"wheel","x":0,"y":0,"delta":0})", WheelEvent{{0.0, 0.0}, 0}},
        ReadCase{"wheel_clamped_up", R"({"type":"wheel","x":0,"y":0,"delta":5000})", WheelEvent{{0.0, 0.0}, 1200}},
        ReadCase{"wheel_clamped_down", R"({"type":"wheel","x":0,"y":0,"delta":-5000})",
                 WheelEvent{{0.0, 0.0}, -1200}},
        ReadCase{"wheel_largest_signed", R"({"type":"wheel","x":0,"y":0,"delta":9223372036854775807})",
                 WheelEvent{{0.0, 0.0}, 1200}},
        ReadCase{"wheel_smallest_signed", R"({"type":"wheel","x":0,"y":0,"delta":-9223372036854775808})",
                 WheelEvent{{0.0, 0.0}, -1200}},
        ReadCase{"key_enter", R"({"type":"key","key":"Enter"})", KeyEvent{13, "Enter"}},
        ReadCase{"key_delete", R"({"type":"key","key":"Delete"})", KeyEvent{46, "Delete"}},
        ReadCase{"key_arrow", R"({"type":"key","key":"ArrowDown"})", KeyEvent{40, "ArrowDown"}},
        ReadCase{"key_f5", R"({"type":"key","key":"F5"})", KeyEvent{116, "F5"}},
        ReadCase{"chord_lower_letter", R"({"type":"chord","ctrl":true,"key":"c"})", ChordEvent{67, "c", true}},
        ReadCase{"chord_all_modifiers",
                 R"({"type":"chord","ctrl":true,"alt":true,"shift":true,"key":"Z","syncedPaste":true})",
                 ChordEvent{90, "Z", true, true, true}},
        ReadCase{"chord_digit", R"({"type":"chord","alt":true,"key":"7"})", ChordEvent{55, "7", false, true}},
        ReadCase{"chord_short_arrow", R"({"type":"chord","ctrl":true,"shift":true,"key":"Left"})",
                 ChordEvent{37, "Left", true, false, true}},
        ReadCase{"chord_non_boolean_is_false", R"({"type":"chord","ctrl":"yes","shift":true,"key":"Tab"})",
                 ChordEvent{9, "Tab", false, false, true}},
        ReadCase{"text_ascii", R"({"type":"text","text":"a"})", TextEvent{U'a'}},
        ReadCase{"text_hangul", R"({"type":"text","text":"한"})", TextEvent{U'한'}},
        ReadCase{"text_beyond_basic_plane", R"({"type":"text","text":"\ud83d\ude00"})", TextEvent{U'\U0001F600'}},
        ReadCase{"text_after_c1_controls", R"({"type":"text","text":"\u00a0"})", TextEvent{U'\u00a0'}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DropCase {
  const char* name;
  friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
  const char* message;
};

class InputEventDrops : public ::testing::TestWithParam<DropCase> {};

TEST_P(InputEventDrops, WithoutAnEvent) { EXPECT_FALSE(parse(GetParam().message)) << GetParam().message; }

INSTANTIATE_TEST_SUITE_P(
    Catalogue, InputEventDrops,
    ::testing::Values(
        DropCase{"not_an_object", R"(["move",0,0])"},
        DropCase{"no_type", R"({"x":0,"y":0})"},
        DropCase{"type_not_a_string", R"({"type":1,"x":0,"y":0})"},
        DropCase{"unknown_type", R"({"type":"explode"})"},
        DropCase{"type_case_matters", R"({"type":"Move","x":0,"y":0})"},
        DropCase{"pointer_message_is_not_an_event", R"({"type":"pointer","x":0,"y":0})"},
        DropCase{"x_past_one", R"({"type":"move","x":1.0000001,"y":0})"},
        DropCase{"y_below_zero", R"({"type":"move","x":0,"y":-0.5})"},
        DropCase{"x_integer_two", R"({"type":"move","x":2,"y":0})"},
        DropCase{"x_null", R"({"type":"move","x":null,"y":0})"},
        DropCase{"x_string", R"({"type":"drag","x":"0.5","y":0})"},
        DropCase{"y_missing", R"({"type":"down","x":0.5})"},
        DropCase{"click_without_point", R"({"type":"click","button":"left"})"},
        DropCase{"wheel_fraction", R"({"type":"wheel","x":0,"y":0,"delta":120.5})"},
        DropCase{"wheel_integer_written_as_fraction", R"({"type":"wheel","x":0,"y":0,"delta":120.0})"},
        DropCase{"wheel_two_pow_63", R"({"type":"wheel","x":0,"y":0,"delta":9223372036854775808})"},
        DropCase{"wheel_string", R"({"type":"wheel","x":0,"y":0,"delta":"120"})"},
        DropCase{"wheel_missing_delta", R"({"type":"wheel","x":0,"y":0})"},
        DropCase{"wheel_bad_point", R"({"type":"wheel","x":3,"y":0,"delta":120})"},
        DropCase{"key_unknown", R"({"type":"key","key":"F1"})"},
        DropCase{"key_case_matters", R"({"type":"key","key":"enter"})"},
        DropCase{"key_chord_arrow_name", R"({"type":"key","key":"Up"})"},
        DropCase{"key_letter", R"({"type":"key","key":"A"})"},
        DropCase{"key_missing", R"({"type":"key"})"},
        DropCase{"key_not_a_string", R"({"type":"key","key":13})"},
        DropCase{"chord_without_modifier", R"({"type":"chord","ctrl":false,"alt":false,"shift":false,"key":"C"})"},
        DropCase{"chord_modifiers_missing", R"({"type":"chord","key":"C"})"},
        DropCase{"chord_long_arrow_name", R"({"type":"chord","ctrl":true,"key":"ArrowUp"})"},
        DropCase{"chord_two_letters", R"({"type":"chord","ctrl":true,"key":"AB"})"},
        DropCase{"chord_punctuation", R"({"type":"chord","ctrl":true,"key":"!"})"},
        DropCase{"chord_non_ascii_letter", R"({"type":"chord","ctrl":true,"key":"é"})"},
        DropCase{"chord_escape", R"({"type":"chord","ctrl":true,"key":"Escape"})"},
        DropCase{"text_two_characters", R"({"type":"text","text":"ab"})"},
        DropCase{"text_empty", R"({"type":"text","text":""})"},
        DropCase{"text_line_feed", R"({"type":"text","text":"\n"})"},
        DropCase{"text_nul", R"({"type":"text","text":"\u0000"})"},
        DropCase{"text_delete", R"({"type":"text","text":"\u007f"})"},
        DropCase{"text_c1_control", R"({"type":"text","text":"\u0085"})"},
        DropCase{"text_not_a_string", R"({"type":"text","text":65})"},
        DropCase{"text_missing", R"({"type":"text"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InputEventText, MalformedBytesAreNotACharacter) {
  // Strings that a lenient reader could hand over: a lone continuation byte, a cut sequence, an
  // overlong form, an encoded surrogate and a value past U+10FFFF.
  for (std::string bytes : {std::string("\x80"), std::string("\xED\x95"), std::string("\xC0\xAF"),
                            std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80")}) {
    nlohmann::json msg = {{"type", "text"}, {"text", bytes}};
    EXPECT_FALSE(parse_input_event(msg));
  }
}

TEST(InputEventType, NamesEveryKind) {
  const std::vector<std::pair<InputEvent, std::string_view>> rows = {
      {MoveEvent{}, "move"},   {DragEvent{}, "drag"},   {DownEvent{}, "down"},
      {UpEvent{}, "up"},       {ClickEvent{}, "click"}, {WheelEvent{}, "wheel"},
      {KeyEvent{}, "key"},     {ChordEvent{}, "chord"}, {TextEvent{}, "text"},
  };
  for (const auto& [event, name] : rows) EXPECT_EQ(input_event_type(event), name);
}

TEST(InputKeys, NavigationKeysAreExtended) {
  for (KeyCode k = 0; k < 256; ++k) {
    const bool extended = (k >= 33 && k <= 40) || k == 46;
    EXPECT_EQ(key_is_extended(k), extended) << k;
  }
}

TEST(InputReplyText, WireForms) {
  EXPECT_EQ(input_reply_text(AppliedAt{{-180, 1079}}), R"({"type":"applied","x":-180,"y":1079})");
  EXPECT_EQ(input_reply_text(AppliedKey{"Enter"}), R"({"key":"Enter","type":"applied"})");
  EXPECT_EQ(input_reply_text(AppliedKey{"text"}), R"({"key":"text","type":"applied"})");
  EXPECT_EQ(input_reply_text(Released{}), R"({"type":"released"})");
}

struct PixelCase {
  const char* name;
  friend void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }
  double x, y;
  std::int32_t width, height;
  std::optional<ScreenPoint> pixel;
};

class InputPixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(InputPixels, Map) {
  const auto& c = GetParam();
  EXPECT_EQ(input_normalized_to_pixel(c.x, c.y, c.width, c.height), c.pixel);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Rules, InputPixels,
    ::testing::Values(PixelCase{"right_column", 1, 0, 1920, 1080, ScreenPoint{1919, 0}},
                      PixelCase{"bottom_row", 0, 1, 1920, 1080, ScreenPoint{0, 1079}},
                      PixelCase{"half_rounds_away_from_zero", 0.5, 0.5, 1366, 768, ScreenPoint{683, 384}},
                      PixelCase{"one_pixel_display", 1, 1, 1, 1, ScreenPoint{0, 0}},
                      PixelCase{"past_one", 1.0000001, 0, 1920, 1080, std::nullopt},
                      PixelCase{"below_zero", 0, -0.1, 1920, 1080, std::nullopt},
                      PixelCase{"not_a_number", kNaN, 0, 1920, 1080, std::nullopt},
                      PixelCase{"empty_width", 0.5, 0.5, 0, 1080, std::nullopt},
                      PixelCase{"negative_height", 0.5, 0.5, 1920, -1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InputPoint, AddsTheDisplayCornerAndSaturates) {
  EXPECT_EQ(input_point_on(ScreenRect{-1920, -70, 1920, 1080}, {1, 0}), (ScreenPoint{-1, -70}));
  EXPECT_EQ(input_point_on(ScreenRect{1920, 0, 1280, 1024}, {0.5, 1}), (ScreenPoint{1920 + 640, 1023}));
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(input_point_on(ScreenRect{max - 5, 0, 100, 100}, {1, 0}), (ScreenPoint{max, 0}));
  EXPECT_FALSE(input_point_on(ScreenRect{0, 0, 100, 100}, {1.5, 0}));
}

}  // namespace
}  // namespace tir
