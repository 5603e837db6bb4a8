#include "base/form.h"

#include <gtest/gtest.h>

#include <string>

namespace tir {
namespace {

TEST(FormEncoding, SpaceAsPlusAndOnlyLettersDigitsAndStarDashDotUnderscoreKept) {
  struct Row {
    const char* name;
    std::string text;
    std::string encoded;
  };
  const Row rows[] = {
      {"sign_in_text", "a b+c&d=e/ü*-._~", "a+b%2Bc%26d%3De%2F%C3%BC*-._%7E"},
      {"empty", "", ""},
      {"computer_name", "Tirnavelo 호스트", "Tirnavelo+%ED%98%B8%EC%8A%A4%ED%8A%B8"},
      {"control_and_nul", std::string("\t\n\0", 3), "%09%0A%00"},
      {"invalid_bytes_one_by_one", "\xff\x80", "%FF%80"},
      {"percent_and_plus", "100%+", "100%25%2B"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(form_encode(r.text), r.encoded) << r.name;
    SecretString out;
    out.append(ByteView(std::string_view("k=")));
    form_encode_append(out, r.text);
    EXPECT_EQ(out.view(), "k=" + r.encoded) << r.name;
  }
}

TEST(PercentEncoding, KeepsTheUnreservedCharactersOfAUri) {
  struct Row {
    const char* name;
    std::string text;
    std::string encoded;
  };
  const Row rows[] = {
      {"turn_user", "1700000000:agent", "1700000000%3Aagent"},
      {"turn_secret", "p@ss:w/rd", "p%40ss%3Aw%2Frd"},
      {"unreserved", "aZ09-._~", "aZ09-._~"},
      {"space_and_plus", "a b+*", "a%20b%2B%2A"},
      {"utf8", "ü", "%C3%BC"},
  };
  for (const Row& r : rows) {
    SecretString out;
    percent_encode_append(out, r.text);
    EXPECT_EQ(out.view(), r.encoded) << r.name;
  }
}

}  // namespace
}  // namespace tir
