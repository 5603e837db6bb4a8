#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tir {
namespace {

// Well-formed and ill-formed sequences at the edges of each length.
TEST(Utf8, DecodesWellFormedSequencesAndRefusesTheRest) {
  struct Row {
    const char* name;
    std::string bytes;
    char32_t code_point;  // for a well-formed sequence
    std::size_t size;     // 0: ill-formed
  };
  const Row rows[] = {
      {"ascii", "A", U'A', 1},
      {"nul", std::string(1, '\0'), 0, 1},
      {"two_byte_lowest", "\xc2\x80", 0x80, 2},
      {"two_byte_highest", "\xdf\xbf", 0x7FF, 2},
      {"three_byte_lowest", "\xe0\xa0\x80", 0x800, 3},
      {"hangul", "\xea\xb0\x80", 0xAC00, 3},
      {"before_surrogates", "\xed\x9f\xbf", 0xD7FF, 3},
      {"after_surrogates", "\xee\x80\x80", 0xE000, 3},
      {"four_byte_lowest", "\xf0\x90\x80\x80", 0x10000, 4},
      {"highest_scalar", "\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"lone_continuation", "\x80", 0, 0},
      {"overlong_two_byte", "\xc0\xaf", 0, 0},
      {"overlong_c1", "\xc1\xbf", 0, 0},
      {"overlong_three_byte", "\xe0\x9f\xbf", 0, 0},
      {"surrogate", "\xed\xa0\x80", 0, 0},
      {"overlong_four_byte", "\xf0\x8f\xbf\xbf", 0, 0},
      {"above_range", "\xf4\x90\x80\x80", 0, 0},
      {"lead_f5", "\xf5\x80\x80\x80", 0, 0},
      {"lead_ff", "\xff", 0, 0},
      {"truncated", "\xea\xb0", 0, 0},
      {"bad_third_byte", "\xea\xb0\x41", 0, 0},
  };
  for (const Row& r : rows) {
    const Utf8Char c = utf8_decode(r.bytes);
    EXPECT_EQ(c.size, r.size) << r.name;
    EXPECT_EQ(is_valid_utf8(r.bytes), r.size == r.bytes.size()) << r.name;
    if (r.size) {
      EXPECT_EQ(c.code_point, r.code_point) << r.name;
      EXPECT_EQ(utf8_encode(r.code_point), r.bytes) << r.name;
    }
  }
  EXPECT_EQ(utf8_decode("", 0).size, 0u);
  EXPECT_EQ(utf8_decode("ab\xea\xb0\x80", 2).code_point, char32_t{0xAC00});
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8("ok\xea\xb0"));
}

TEST(Utf8, LastCharacterIsFoundFromTheEnd) {
  EXPECT_EQ(utf8_decode_last("a\xea\xb0\x80").code_point, char32_t{0xAC00});
  EXPECT_EQ(utf8_decode_last("a\xea\xb0\x80").size, 3u);
  EXPECT_EQ(utf8_decode_last("ab").code_point, U'b');
  EXPECT_EQ(utf8_decode_last("").size, 0u);
  EXPECT_EQ(utf8_decode_last("a\xea\xb0").size, 0u);        // cut short
  EXPECT_EQ(utf8_decode_last("\x80\x80\x80\x80").size, 0u);  // only continuation bytes
}

TEST(Utf8, WhiteSpaceIsUnicodeWhiteSpace) {
  struct Row {
    const char* name;
    std::string text;
    std::string trimmed;
  };
  const Row rows[] = {
      {"ascii", " \t\r\n x \v\f", "x"},
      {"ideographic_space", "\xe3\x80\x80x\xe3\x80\x80", "x"},
      {"no_break_space", "\xc2\xa0x\xc2\xa0", "x"},
      {"next_line", "\xc2\x85x", "x"},
      {"en_quad_to_hair_space", "\xe2\x80\x80\xe2\x80\x8ax", "x"},
      {"zero_width_space_is_not", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
      {"inner_space_kept", " a b ", "a b"},
      {"invalid_bytes_are_not", "\xa0x\xa0", "\xa0x\xa0"},
      {"only_space", " \xe3\x80\x80 ", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(trim_white_space(r.text), r.trimmed) << r.name;
  EXPECT_EQ(white_space_at_start("\xe3\x80\x80x"), 3u);
  EXPECT_EQ(white_space_at_end("x\xe2\x80\xa9"), 3u);
  EXPECT_EQ(white_space_at_start("x "), 0u);
  EXPECT_TRUE(is_unicode_white_space(0x205F));
  EXPECT_FALSE(is_unicode_white_space(0x180E));  // no longer white space since Unicode 6.3
}

TEST(Utf8, CutsOnlyBetweenCharacters) {
  const std::string text = "a\xea\xb0\x80\xea\xb0\x81";  // a, 가, 각
  struct Row {
    std::size_t max;
    std::size_t length;
  };
  const Row rows[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {6, 4}, {7, 7}, {100, 7}};
  for (const Row& r : rows) EXPECT_EQ(utf8_cut_length(text, r.max), r.length) << r.max;
  EXPECT_TRUE(is_utf8_boundary(text, 0));
  EXPECT_FALSE(is_utf8_boundary(text, 2));
  EXPECT_TRUE(is_utf8_boundary(text, text.size()));
}

}  // namespace
}  // namespace tir
