#include "base/hex.h"

#include <gtest/gtest.h>

namespace tir {
namespace {

TEST(Hex, RoundTripIsLowerCase) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  const std::string text = to_hex(all);
  EXPECT_EQ(text.size(), 512u);
  EXPECT_TRUE(text.starts_with("000102"));
  EXPECT_TRUE(text.ends_with("fdfeff"));
  EXPECT_TRUE(is_lower_hex(text, 512));
  EXPECT_EQ(from_hex(text).value(), all);
  EXPECT_EQ(to_hex_secret(all).view(), text);
  EXPECT_EQ(to_hex(Bytes{}), "");
  EXPECT_TRUE(from_hex("").value().empty());
}

TEST(Hex, ReadsEitherCase) {
  EXPECT_EQ(from_hex("DEADbeef").value(), (Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(to_hex(from_hex_secret("ABCDEF").value()), "abcdef");
}

TEST(Hex, RefusalsDoNotQuoteTheText) {
  struct Row {
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {"abc", "16진수 오류: 길이가 홀수"},
      {"5ec7e7g0", "16진수 오류: 위치 6, 16진수가 아닌 문자"},
      {"5ec7e70g", "16진수 오류: 위치 7, 16진수가 아닌 문자"},
      {"5ec7 e70", "16진수 오류: 위치 4, 16진수가 아닌 문자"},
      {"0x5ec7", "16진수 오류: 위치 1, 16진수가 아닌 문자"},
      {std::string("5e\0c", 4), "16진수 오류: 위치 2, 16진수가 아닌 문자"},
      {"5ec7\xc3\xa9", "16진수 오류: 위치 4, 16진수가 아닌 문자"},
  };
  for (const auto& r : rows) {
    auto plain = from_hex(r.text);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().text(), r.error);
    auto secret = from_hex_secret(r.text);
    ASSERT_FALSE(secret.has_value());
    EXPECT_EQ(secret.error().text(), r.error);
  }
}

TEST(Hex, Checks) {
  EXPECT_TRUE(is_lower_hex("0123456789abcdef", 16));
  EXPECT_FALSE(is_lower_hex("0123456789ABCDEF", 16));
  EXPECT_FALSE(is_lower_hex("0123456789abcdef", 15));
  EXPECT_FALSE(is_lower_hex("0123456789abcdeg", 16));
  EXPECT_TRUE(is_lower_hex("", 0));
  EXPECT_TRUE(is_hex("0123456789ABCDEFabcdef", 22));
  EXPECT_FALSE(is_hex("0123456789ABCDEFabcdeG", 22));
  EXPECT_FALSE(is_hex("00", 3));
  EXPECT_EQ(hex_to_lower("ABCDEF09az"), "abcdef09az");
}

}  // namespace
}  // namespace tir
