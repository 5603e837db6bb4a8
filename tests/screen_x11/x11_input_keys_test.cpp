// The keysyms the X11 injector presses for the protocol's keys and types for characters.
#include "platform/linux/x11_input_keys.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace tir::x11 {
namespace {

struct KeyCase {
  const char* name;
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
  KeyCode code;
  std::optional<KeySymbol> keysym;
};

class KeysymForKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeysymForKey, IsTheKeyOfTheKeymap) { EXPECT_EQ(keysym_for_key(GetParam().code), GetParam().keysym); }

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysymForKey,
    ::testing::Values(
        KeyCase{"enter_is_return", 13, 0xff0d}, KeyCase{"backspace", 8, 0xff08}, KeyCase{"tab", 9, 0xff09},
        KeyCase{"escape", 27, 0xff1b}, KeyCase{"delete", 46, 0xffff}, KeyCase{"home", 36, 0xff50},
        KeyCase{"end", 35, 0xff57}, KeyCase{"page_up_is_prior", 33, 0xff55}, KeyCase{"page_down_is_next", 34, 0xff56},
        KeyCase{"left", 37, 0xff51}, KeyCase{"up", 38, 0xff52}, KeyCase{"right", 39, 0xff53},
        KeyCase{"down", 40, 0xff54}, KeyCase{"f2", 113, 0xffbf}, KeyCase{"f3", 114, 0xffc0},
        KeyCase{"f5", 116, 0xffc2}, KeyCase{"ctrl", kCtrlKey, 0xffe3}, KeyCase{"shift", kShiftKey, 0xffe1},
        KeyCase{"alt", kAltKey, 0xffe9}, KeyCase{"letter_a_is_lower_case", 'A', 'a'},
        KeyCase{"letter_z_is_lower_case", 'Z', 'z'}, KeyCase{"digit_0", '0', '0'}, KeyCase{"digit_9", '9', '9'},
        KeyCase{"f1_is_no_key", 112, std::nullopt}, KeyCase{"lower_case_code_is_no_key", 'a', std::nullopt},
        KeyCase{"zero_is_no_key", 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct CharacterCase {
  const char* name;
  friend void PrintTo(const CharacterCase& c, std::ostream* os) { *os << c.name; }
  char32_t character;
  KeySymbol keysym;
};

class KeysymForCharacter : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(KeysymForCharacter, IsLatin1OrUnicode) {
  EXPECT_EQ(keysym_for_character(GetParam().character), GetParam().keysym);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, KeysymForCharacter,
    ::testing::Values(CharacterCase{"space", U' ', 0x20}, CharacterCase{"tilde", U'~', 0x7e},
                      CharacterCase{"no_break_space", U'\u00a0', 0xa0}, CharacterCase{"e_acute", U'é', 0xe9},
                      CharacterCase{"y_diaeresis", U'ÿ', 0xff}, CharacterCase{"a_macron", U'ā', 0x01000101},
                      CharacterCase{"hangul", U'한', 0x0100d55c},
                      CharacterCase{"beyond_basic_plane", U'\U0001F600', 0x0101f600}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tir::x11
