#include "base/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace tir {
namespace {

using nlohmann::json;
using namespace std::string_literals;

struct Refused {
  const char* rule;
  std::string text;
  std::string kind;  // expected fault kind in the error text
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.rule; }

class JsonRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(JsonRefused, IsAnErrorNamingTheKind) {
  const Refused& c = GetParam();
  auto r = parse_json_strict(c.text);
  ASSERT_FALSE(r.has_value()) << c.rule;
  EXPECT_TRUE(r.error().text().starts_with("JSON 오류: 위치 ")) << r.error().text();
  EXPECT_NE(r.error().text().find(c.kind), std::string::npos) << c.rule << ": " << r.error().text();
}

INSTANTIATE_TEST_SUITE_P(
    Strictness, JsonRefused,
    ::testing::Values(
        Refused{"trailing word", R"({"a":1} x)", "값 뒤에 다른 내용"},
        Refused{"second value", R"({"a":1}{})", "값 뒤에 다른 내용"},
        Refused{"second scalar", "1 2", "값 뒤에 다른 내용"},
        Refused{"leading zero reads as two values", "01", "값 뒤에 다른 내용"},
        Refused{"trailing invalid byte", "{\"a\":1}\xff", "값 뒤에 다른 내용"},
        Refused{"trailing open string", "{} \"abc", "값 뒤에 다른 내용"},
        Refused{"duplicate key", R"({"a":1,"a":2})", "중복된 키"},
        Refused{"duplicate key deep", R"({"x":{"y":[1,{"k":1,"z":0,"k":2}]}})", "중복된 키"},
        Refused{"duplicate with different values kinds", R"({"a":null,"a":{}})", "중복된 키"},
        Refused{"duplicate after escape", R"({"a":1,"\u0061":2})", "중복된 키"},
        Refused{"unsigned overflow", "18446744073709551616", "정수 범위 초과"},
        Refused{"unsigned overflow in array", "[1,99999999999999999999999]", "정수 범위 초과"},
        Refused{"signed overflow", "-9223372036854775809", "정수 범위 초과"},
        Refused{"double overflow", "1e400", "수 범위 초과"},
        Refused{"bad number", "-", "잘못된 수"},
        Refused{"bad fraction", "1.", "잘못된 수"},
        Refused{"invalid UTF-8 in string", "\"\xff\"", "잘못된 UTF-8"},
        Refused{"truncated UTF-8 sequence", "\"\xc3\"", "잘못된 UTF-8"},
        Refused{"overlong UTF-8", "\"\xc0\xaf\"", "잘못된 UTF-8"},
        Refused{"UTF-8 surrogate", "\"\xed\xa0\x80\"", "잘못된 UTF-8"},
        Refused{"invalid UTF-8 in key", "{\"\xfe\":1}", "잘못된 UTF-8"},
        Refused{"raw byte outside strings", "\xff", "잘못된 값"},
        Refused{"raw byte in array", "[1,\x80]", "잘못된 값"},
        Refused{"raw UTF-8 text outside strings", "[\xed\x95\x9c]", "잘못된 값"},
        Refused{"NUL byte", "[1,\0]"s, "잘못된 값"},
        Refused{"NUL byte at the start", "\0{}"s, "잘못된 값"},
        Refused{"NUL byte after the value", "{}\0"s, "값 뒤에 다른 내용"},
        Refused{"value hidden after NUL", "{\"a\":1}\0{\"b\":2}"s, "값 뒤에 다른 내용"},
        Refused{"NUL in a number", "12\0003"s, "값 뒤에 다른 내용"},
        Refused{"control character in string", "\"a\x01\"", "문자열 안의 제어 문자"},
        Refused{"NUL in string", "\"a\0\""s, "문자열 안의 제어 문자"},
        Refused{"lone surrogate escape", R"("\ud800")", "잘못된 이스케이프"},
        Refused{"bad escape", R"("\q")", "잘못된 이스케이프"},
        Refused{"unclosed string", "\"abc", "닫히지 않은 문자열"},
        Refused{"unclosed object", R"({"a":)", "입력이 중간에 끝남"},
        Refused{"unclosed array", "[1,2", "입력이 중간에 끝남"},
        Refused{"trailing comma", "[1,]", "문법 오류"},
        Refused{"trailing comma in object", R"({"a":1,})", "문법 오류"},
        Refused{"non-string key", "{1:2}", "문법 오류"},
        Refused{"comment", "/* x */ {}", "잘못된 값"},
        Refused{"NaN", "NaN", "잘못된 값"},
        Refused{"single quotes", "'a'", "잘못된 값"},
        Refused{"byte order mark", "\xEF\xBB\xBF{}", "BOM은 허용되지 않음"},
        Refused{"empty", "", "값이 없음"},
        Refused{"only white space", " \n\t\r ", "값이 없음"},
        Refused{"too deep", std::string(65, '[') + std::string(65, ']'), "중첩이 너무 깊음"},
        Refused{"absurdly deep", std::string(100000, '['), "중첩이 너무 깊음"},
        Refused{"too deep objects", [] {
                  std::string s;
                  for (int i = 0; i < 65; ++i) s += "{\"a\":";
                  s += "1";
                  for (int i = 0; i < 65; ++i) s += "}";
                  return s;
                }(),
                "중첩이 너무 깊음"}));

TEST(JsonStrict, AcceptsOneValueWithWhiteSpaceAround) {
  auto r = parse_json_strict(" \t\r\n{\"b\":[true,false,null],\"a\":\"x\"} \n");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ((*r)["a"], "x");
  EXPECT_EQ((*r)["b"].size(), 3u);
}

TEST(JsonStrict, SameKeyInDifferentObjectsIsFine) {
  auto r = parse_json_strict(R"({"a":{"a":1},"b":[{"a":1},{"a":2}]})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ((*r)["b"][1]["a"], 2);
}

TEST(JsonStrict, IntegersStayExact) {
  auto max = parse_json_strict("18446744073709551615");
  ASSERT_TRUE(max.has_value());
  EXPECT_TRUE(max->is_number_unsigned());
  EXPECT_EQ(max->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());

  auto big = parse_json_strict("9007199254740993");  // 2^53 + 1: not exact as a double
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->get<std::uint64_t>(), 9007199254740993ull);

  auto min = parse_json_strict("-9223372036854775808");
  ASSERT_TRUE(min.has_value());
  EXPECT_TRUE(min->is_number_integer());
  EXPECT_FALSE(min->is_number_unsigned());
  EXPECT_EQ(min->get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());

  auto neg = parse_json_strict("-5");
  ASSERT_TRUE(neg.has_value());
  EXPECT_EQ(neg->get<std::int64_t>(), -5);

  auto zero = parse_json_strict("0");
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->is_number_unsigned());
}

TEST(JsonStrict, FloatsAreDoublesAndMinusZeroKeepsItsSign) {
  auto f = parse_json_strict("[1.5,1e2,-0,2E-1]");
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE((*f)[0].is_number_float());
  EXPECT_DOUBLE_EQ((*f)[0].get<double>(), 1.5);
  EXPECT_TRUE((*f)[1].is_number_float());
  EXPECT_TRUE((*f)[2].is_number_float());
  EXPECT_TRUE(std::signbit((*f)[2].get<double>()));
  EXPECT_FALSE(json_as_u64((*f)[2]).has_value());
  EXPECT_FALSE(json_as_u64((*f)[1]).has_value());
}

// Arrays nested `depth` deep, or objects {"a":{"a":...}} when `objects`.
std::string nested(std::size_t depth, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(JsonStrict, DepthLimitIsInclusiveConfigurableAndNeverUnbounded) {
  struct Case {
    std::size_t max_depth;
    std::size_t accepted;  // deepest nesting read; one more level is refused
  };
  const Case cases[] = {
      {64, 64},                                           // the default
      {2, 2},
      {1, 1},
      {kJsonDepthCeiling, kJsonDepthCeiling},
      // Asking for more than the ceiling, or for what once meant "no limit", gets the ceiling.
      {kJsonDepthCeiling + 1, kJsonDepthCeiling},
      {std::numeric_limits<std::size_t>::max(), kJsonDepthCeiling},
  };
  for (const auto& c : cases) {
    for (bool objects : {false, true}) {
      SCOPED_TRACE(std::to_string(c.max_depth) + (objects ? " objects" : " arrays"));
      const JsonReadRules rules{.max_depth = c.max_depth};
      auto at = parse_json_strict(nested(c.accepted, objects), rules);
      ASSERT_TRUE(at.has_value()) << at.error().text();
      EXPECT_EQ(to_json_text(*at), nested(c.accepted, objects));
      auto past = parse_json_strict(nested(c.accepted + 1, objects), rules);
      ASSERT_FALSE(past.has_value());
      EXPECT_NE(past.error().text().find("중첩이 너무 깊음"), std::string::npos) << past.error().text();
    }
  }
  // A limit of 0 admits scalars only.
  EXPECT_TRUE(parse_json_strict("1", {.max_depth = 0}).has_value());
  EXPECT_FALSE(parse_json_strict("[]", {.max_depth = 0}).has_value());
  // Deep input that once needed the unbounded setting is refused, not read and later
  // overflowed by a copy or a write.
  EXPECT_FALSE(parse_json_strict(nested(10'000, false), {.max_depth = 0}).has_value());
  EXPECT_FALSE(parse_json_strict(nested(10'000, true), {.max_depth = 10'001}).has_value());
}

TEST(JsonStrict, ErrorGivesPositionAndKindOnly) {
  auto dup = parse_json_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().text(), "JSON 오류: 위치 10, 중복된 키");
  EXPECT_TRUE(dup.error().causes().empty());

  auto trailing = parse_json_strict("[1] x");
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().text(), "JSON 오류: 위치 5, 값 뒤에 다른 내용");

  auto deep = parse_json_strict("[[[", JsonReadRules{.max_depth = 2});
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "JSON 오류: 위치 3, 중첩이 너무 깊음");
}

TEST(JsonStrict, DuplicateKeyIsNamedOnlyWhenKnown) {
  JsonReadRules rules;
  rules.known_keys = {"token", "origin"};
  auto known = parse_json_strict(R"({"token":"a","origin":"o","token":"b"})", rules);
  ASSERT_FALSE(known.has_value());
  EXPECT_NE(known.error().text().find("중복된 키 \"token\""), std::string::npos) << known.error().text();

  auto unknown = parse_json_strict(R"({"token":"a","tok":"b","tok":"c"})", rules);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().text().find("tok"), std::string::npos) << unknown.error().text();
  EXPECT_TRUE(unknown.error().text().ends_with("중복된 키"));
}

TEST(JsonStrict, ErrorsNeverEchoSecretLookingInput) {
  const std::string secret = "5ec7e75ec7e75ec7e7";
  JsonReadRules rules;
  rules.known_keys = {"token"};
  const std::string cases[] = {
      R"({"token":")" + secret + "\xff\"}",
      R"({"token":")" + secret + R"(","token":")" + secret + "\"}",
      "{\"" + secret + "\":1,\"" + secret + "\":2}",
      R"({"token":")" + secret + "\"} " + secret,
      secret,
      "[" + secret + "]",
      R"({"token":")" + secret + "\x01\"}",
      R"({"token":")" + secret,
      R"({"token":")" + secret + R"(\ud800"})",
      "[1" + secret + "]",
      "[99999999999999999999" + std::string("123456") + "]",
      "[1e999" + std::string("5ec7") + "]",
      "{\"a\":" + std::string(70, '[') + secret,
  };
  for (const auto& text : cases) {
    auto r = parse_json_strict(text, rules);
    ASSERT_FALSE(r.has_value()) << "accepted case " << &text - cases;
    const std::string shown = r.error().full_text();
    EXPECT_EQ(shown.find("5ec7"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("123456"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("last read"), std::string::npos) << shown;
  }
}

TEST(JsonStrict, DuplicateKeysMayBeAllowedWithLastValueKept) {
  JsonReadRules rules;
  rules.allow_duplicate_keys = true;
  auto r = parse_json_strict(R"({"paused":true,"n":{"x":1},"paused":false,"n":[2]})", rules);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ((*r)["paused"], false);
  EXPECT_EQ((*r)["n"], json::array({2}));
  EXPECT_EQ(r->size(), 2u);
}

TEST(JsonStrict, ParsedTextsSurviveTheLexer) {
  // Strings are moved out of the reader's buffer: each must keep its own value.
  auto r = parse_json_strict(R"({"k1":"first","k2":["second","","third \u00e9 \ud83d\ude00"]})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ((*r)["k1"], "first");
  EXPECT_EQ((*r)["k2"][0], "second");
  EXPECT_EQ((*r)["k2"][1], "");
  EXPECT_EQ((*r)["k2"][2], "third \xc3\xa9 \xf0\x9f\x98\x80");
}

// ---- writers ----

TEST(JsonWrite, RunTimeObjectsHaveSortedKeysAndNoWhiteSpace) {
  json j;
  j["type"] = "batch-list";
  j["approvalMs"] = 5;
  j["b"] = json::array({1, "x", nullptr, true});
  EXPECT_EQ(to_json_text(j), R"({"approvalMs":5,"b":[1,"x",null,true],"type":"batch-list"})");
}

TEST(JsonWrite, StoredRecordsKeepFieldOrder) {
  nlohmann::ordered_json r;
  r["server"] = "wss://a";
  r["credential"] = "c";
  r["desktop"] = true;
  EXPECT_EQ(to_json_text(r), R"({"server":"wss://a","credential":"c","desktop":true})");
  EXPECT_EQ(to_json_secret(r).view(), to_json_text(r));
}

TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  json j = {{"name", "a\xff" "b"}};
  std::string text;
  ASSERT_NO_THROW(text = to_json_text(j));
  EXPECT_EQ(text, "{\"name\":\"a\xef\xbf\xbd" "b\"}");
  EXPECT_TRUE(parse_json_strict(text).has_value());
  nlohmann::ordered_json o = {{"name", "\xc3"}};
  EXPECT_NO_THROW((void)to_json_text(o));
  EXPECT_NO_THROW((void)to_json_secret(o));
}

TEST(JsonWrite, KoreanTextIsWrittenAsUtf8AndReadBack) {
  json j = {{"memo", "상담 메모 \"인용\"\n"}};
  const std::string text = to_json_text(j);
  EXPECT_EQ(text, "{\"memo\":\"상담 메모 \\\"인용\\\"\\n\"}");
  auto back = parse_json_strict(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, j);
}

TEST(JsonWrite, SecretTextMatchesPlainTextForLargeValues) {
  json j;
  for (int i = 0; i < 200; ++i) j["k" + std::to_string(i)] = std::string(100, static_cast<char>('a' + i % 26));
  EXPECT_EQ(to_json_secret(j).view(), to_json_text(j));
}

TEST(JsonWrite, WipeJsonClearsEveryString) {
  auto r = parse_json_strict(R"({"secret":"abcdef","nested":[{"token":"xyz"}],"n":1})");
  ASSERT_TRUE(r.has_value());
  wipe_json(*r);
  EXPECT_EQ((*r)["secret"], "");
  EXPECT_EQ((*r)["nested"][0]["token"], "");
  EXPECT_EQ((*r)["n"], 1);
}

// ---- accessors ----

TEST(JsonAccess, TypedMembers) {
  auto r = parse_json_strict(
      R"({"s":"text","u":18446744073709551615,"i":-7,"b":true,"n":null,"a":[1],"o":{},"f":1.0,"m0":-0})");
  ASSERT_TRUE(r.has_value());
  const json& j = *r;
  EXPECT_EQ(get_string(j, "s").value(), "text");
  EXPECT_EQ(get_secret_string(j, "s").value().view(), "text");
  EXPECT_EQ(get_u64(j, "u").value(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(get_i64(j, "i").value(), -7);
  EXPECT_EQ(get_bool(j, "b").value(), true);
  EXPECT_EQ(get_array(j, "a").value()->size(), 1u);
  EXPECT_TRUE(get_object(j, "o").value()->is_object());

  EXPECT_EQ(get_optional_string(j, "missing").value(), std::nullopt);
  EXPECT_EQ(get_optional_string(j, "n").value(), std::nullopt);
  EXPECT_EQ(get_optional_u64(j, "n").value(), std::nullopt);
  EXPECT_EQ(get_optional_i64(j, "i").value(), -7);
  EXPECT_EQ(get_optional_bool(j, "b").value(), true);
  EXPECT_EQ(get_optional_array(j, "n").value(), nullptr);
  EXPECT_EQ(get_optional_object(j, "missing").value(), nullptr);

  // Run-time values of signed type are non-negative integers too.
  json built = {{"size", 0}, {"neg", -1}};
  EXPECT_EQ(get_u64(built, "size").value(), 0u);
  EXPECT_FALSE(get_u64(built, "neg").has_value());
}

TEST(JsonAccess, ErrorsNameKeyAndKindNeverTheValue) {
  auto r = parse_json_strict(
      R"({"s":"5ec7","u":-3,"big":18446744073709551615,"f":1.0,"m0":-0,"b":"5ec7","n":null,"a":{},"o":[]})");
  ASSERT_TRUE(r.has_value());
  const json& j = *r;
  auto err = [](auto result) { return result.error(); };
  const std::pair<Error, std::string> rows[] = {
      {err(get_string(j, "missing")), "JSON 오류: \"missing\" 키가 없음"},
      {err(get_string(j, "u")), "JSON 오류: \"u\" 키의 값이 문자열이 아님"},
      {err(get_string(j, "n")), "JSON 오류: \"n\" 키의 값이 문자열이 아님"},
      {err(get_u64(j, "s")), "JSON 오류: \"s\" 키의 값이 0 이상의 정수가 아님"},
      {err(get_u64(j, "u")), "JSON 오류: \"u\" 키의 값이 0 이상의 정수가 아님"},
      {err(get_u64(j, "f")), "JSON 오류: \"f\" 키의 값이 0 이상의 정수가 아님"},
      {err(get_u64(j, "m0")), "JSON 오류: \"m0\" 키의 값이 0 이상의 정수가 아님"},
      {err(get_i64(j, "big")), "JSON 오류: \"big\" 키의 값이 정수가 아님"},
      {err(get_bool(j, "b")), "JSON 오류: \"b\" 키의 값이 true/false가 아님"},
      {err(get_optional_bool(j, "b")), "JSON 오류: \"b\" 키의 값이 true/false가 아님"},
      {err(get_array(j, "a")), "JSON 오류: \"a\" 키의 값이 배열이 아님"},
      {err(get_object(j, "o")), "JSON 오류: \"o\" 키의 값이 객체가 아님"},
      {err(get_array(j, "missing")), "JSON 오류: \"missing\" 키가 없음"},
      {err(get_secret_string(j, "u")), "JSON 오류: \"u\" 키의 값이 문자열이 아님"},
      {err(get_string(json::array(), "s")), "JSON 오류: 객체가 아님"},
      {err(get_optional_string(json("5ec7"), "s")), "JSON 오류: 객체가 아님"},
      {err(require_object(json::array())), "JSON 오류: 객체가 아님"},
  };
  for (const auto& [error, expected] : rows) {
    EXPECT_EQ(error.text(), expected);
    EXPECT_EQ(error.full_text().find("5ec7"), std::string::npos);
  }
}

}  // namespace
}  // namespace tir
