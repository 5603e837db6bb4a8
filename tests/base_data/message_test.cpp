#include "base/message.h"

#include <gtest/gtest.h>

#include <string>

namespace tir {
namespace {

TEST(ReceivedMessage, RepeatedKeyKeepsItsLastValueAtEveryLevel) {
  auto m = parse_message(R"({"type":"a","n":1,"type":"b","inner":{"x":1,"x":[2]}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(msg_type(*m), "b");
  EXPECT_EQ((*m)["inner"]["x"], nlohmann::json::array({2}));
}

TEST(ReceivedMessage, SyntaxUtf8AndDepthStayStrict) {
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  for (std::string text : {std::string("{"), std::string(R"({"a":1} x)"), std::string("{\"a\":\"\xff\"}"),
                           std::string("\xef\xbb\xbf{}"), deep})
    EXPECT_FALSE(parse_message(text)) << text.size();
  EXPECT_TRUE(parse_message(std::string(64, '[') + std::string(64, ']')));
}

TEST(ReceivedMessage, MembersOfAnotherTypeReadAsAbsent) {
  auto m = parse_message(
      R"({"s":"t","u":7,"neg":-1,"big":18446744073709551615,"f":1.0,"z":-0,"b":false,"t":true,"null":null})");
  ASSERT_TRUE(m);
  struct Row {
    const char* key;
    bool string;
    std::optional<std::uint64_t> u64;
    std::optional<bool> boolean;
  };
  const Row rows[] = {
      {"s", true, std::nullopt, std::nullopt},
      {"u", false, 7u, std::nullopt},
      {"neg", false, std::nullopt, std::nullopt},
      {"big", false, 18446744073709551615u, std::nullopt},
      {"f", false, std::nullopt, std::nullopt},
      {"z", false, std::nullopt, std::nullopt},
      {"b", false, std::nullopt, false},
      {"t", false, std::nullopt, true},
      {"null", false, std::nullopt, std::nullopt},
      {"missing", false, std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(msg_string(*m, r.key) != nullptr, r.string) << r.key;
    EXPECT_EQ(msg_text(*m, r.key), r.string ? "t" : "") << r.key;
    EXPECT_EQ(msg_u64(*m, r.key), r.u64) << r.key;
    EXPECT_EQ(msg_bool(*m, r.key), r.boolean) << r.key;
    EXPECT_EQ(msg_true(*m, r.key), r.boolean == true) << r.key;
    EXPECT_EQ(msg_member(*m, r.key) != nullptr, std::string_view(r.key) != "missing") << r.key;
  }
  EXPECT_EQ(msg_type(*m), "");
  const nlohmann::json not_object = nlohmann::json::array({1});
  EXPECT_EQ(msg_member(not_object, "0"), nullptr);
  EXPECT_EQ(msg_type(not_object), "");
}

}  // namespace
}  // namespace tir
