// Password verifiers: the derivation against an independent vector, the JSON form, and the
// saved device password of a contact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/json.h"
#include "platform/data_protection.h"
#include "profile/contacts.h"
#include "profile/password.h"
#include "test_env.h"

namespace tir {
namespace {

using ::testing::HasSubstr;
using testing::AccountEnv;

std::array<unsigned char, 16> salt_1_to_16() {
  std::array<unsigned char, 16> s{};
  for (int i = 0; i < 16; ++i) s[i] = static_cast<unsigned char>(i + 1);
  return s;
}

Password sample() {
  Password p;
  p.salt = salt_1_to_16();
  for (int i = 0; i < 32; ++i) p.key[i] = static_cast<unsigned char>(255 - i * 3);
  return p;
}

TEST(PasswordKey, MatchesIndependentPbkdf2Vectors) {
  // python3: hashlib.pbkdf2_hmac('sha256', b'correct horse battery staple', bytes(range(1, 17)),
  //                              600000, 32).hex()
  auto a = derive_password_key("correct horse battery staple", salt_1_to_16());
  ASSERT_TRUE(a);
  EXPECT_EQ(to_hex(a->key), "0008e69b89ffac1aa7bb1f44289ba65afaa711dd450f0aab6c322e4cd57bb216");
  EXPECT_EQ(a->salt, salt_1_to_16());
  // The UTF-8 bytes as given (no trimming): hashlib.pbkdf2_hmac('sha256', '비밀번호 1'.encode(),
  //                                                            bytes(16), 600000, 32).hex()
  auto b = derive_password_key("비밀번호 1", std::array<unsigned char, 16>{});
  ASSERT_TRUE(b);
  EXPECT_EQ(to_hex(b->key), "0efe259d1cbe3b4abc2116dde0ff2c7fd143df81379031c9d9b47ffd4240dc4f");
}

TEST(PasswordKey, NewVerifierDrawsAFreshSalt) {
  auto a = new_password_verifier("pw");
  auto b = new_password_verifier("pw");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->salt, b->salt);
  auto again = derive_password_key("pw", a->salt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, a->key);
}

TEST(PasswordKey, ReleaseWipesTheKey) {
  alignas(Password) unsigned char storage[sizeof(Password)];
  auto* p = new (storage) Password(sample());
  p->~Password();
  const auto* key = storage + offsetof(Password, key);
  for (std::size_t i = 0; i < kPasswordKeySize; ++i) EXPECT_EQ(key[i], 0) << i;
}

TEST(PasswordJson, WritesSaltThenKeyAsPlainNumbers) {
  Password p;
  p.salt = {0, 1, 9, 10, 99, 100, 255};
  p.key[31] = 7;
  SecretString out("x");
  password_to_json(p, out);
  std::string zeros31;
  for (int i = 0; i < 31; ++i) zeros31 += "0,";
  EXPECT_EQ(out.view(),
            "x{\"salt\":[0,1,9,10,99,100,255,0,0,0,0,0,0,0,0,0],\"key\":[" + zeros31 + "7]}");
  auto doc = parse_json_strict(out.view().substr(1));
  ASSERT_TRUE(doc);
  auto back = password_from_json(*doc);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
}

TEST(PasswordJson, ReadsKeysInAnyOrderAndSkipsUnknown) {
  SecretString json;
  password_to_json(sample(), json);
  auto doc = parse_json_strict(json.view());
  ASSERT_TRUE(doc);
  nlohmann::json swapped = {{"extra", "x"}};
  swapped["key"] = (*doc)["key"];
  swapped["salt"] = (*doc)["salt"];
  auto back = password_from_json(swapped);
  ASSERT_TRUE(back) << back.error().full_text();
  EXPECT_EQ(*back, sample());
}

TEST(PasswordJson, RefusesWrongShapes) {
  const std::string key32 = "[" + [] { std::string s; for (int i = 0; i < 31; ++i) s += "1,"; return s; }() + "1]";
  const std::string salt16 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]";
  std::string rows[] = {
      R"({"salt":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],"key":)" + key32 + "}",
      R"({"salt":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17],"key":)" + key32 + "}",
      R"({"salt":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,256],"key":)" + key32 + "}",
      R"({"salt":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,-1],"key":)" + key32 + "}",
      R"({"salt":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,1.0],"key":)" + key32 + "}",
      R"({"salt":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,"1"],"key":)" + key32 + "}",
      R"({"salt":"0102","key":)" + key32 + "}",
      R"({"key":)" + key32 + "}",
      R"({"salt":)" + salt16 + R"(,"key":[1,2]})",
      R"({"salt":)" + salt16 + "}",
      R"([])",
  };
  for (const auto& r : rows) {
    auto doc = parse_json_strict(r);
    ASSERT_TRUE(doc) << r;
    auto p = password_from_json(*doc);
    EXPECT_FALSE(p) << r;
  }
  auto dup = parse_json_strict(R"({"salt":)" + salt16 + R"(,"salt":)" + salt16 + R"(,"key":)" + key32 + "}",
                               JsonReadRules{{"salt", "key"}});
  EXPECT_FALSE(dup);
}

TEST(JsonString, EscapesLikeTheJsonWriter) {
  for (std::string text : {std::string("plain"), std::string("q\"b\\s/"), std::string("\b\f\n\r\t\x01\x1f\x7f"),
                           std::string("한글 ü 😀"), std::string("bad\xC3(\xFF")}) {
    SecretString mine;
    json_append_string(mine, text);
    EXPECT_EQ(mine.view(), to_json_text(nlohmann::json(text))) << text;
  }
}

class SavedDevicePassword : public AccountEnv {};

TEST_F(SavedDevicePassword, SealsAndOpensForTheSamePc) {
  const std::string server = "wss://signal.example.com";
  const std::string pc = "D-0a055b9bac54c64b4a2eaf71";
  auto sealed = seal_saved_login(server, pc, sample());
  ASSERT_TRUE(sealed) << sealed.error().full_text();
  EXPECT_TRUE(is_lower_hex(*sealed, sealed->size()));
  // Inside: the compact array [server, PC ID, verifier].
  auto plain = dpapi_protect(*from_hex(*sealed), ProtectDirection::Unprotect);
  ASSERT_TRUE(plain);
  SecretString expected("[\"wss://signal.example.com\",\"D-0a055b9bac54c64b4a2eaf71\",");
  password_to_json(sample(), expected);
  expected.push_back(']');
  EXPECT_EQ(plain->view(), expected.view());

  Contact c;
  c.server = server;
  c.address = pc;
  c.saved_login = *sealed;
  auto opened = profile_open_saved_login(c);
  ASSERT_TRUE(opened) << opened.error().full_text();
  ASSERT_TRUE(*opened);
  EXPECT_EQ(**opened, sample());

  // Upper-case hex opens too.
  std::string upper = *sealed;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  c.saved_login = upper;
  EXPECT_TRUE(profile_open_saved_login(c).value_or(std::nullopt));
}

TEST_F(SavedDevicePassword, RefusesItElsewhere) {
  auto sealed = seal_saved_login("wss://a.example.com", "D-0a055b9bac54c64b4a2eaf71", sample());
  ASSERT_TRUE(sealed);
  Contact c;
  c.server = "wss://b.example.com";
  c.address = "D-0a055b9bac54c64b4a2eaf71";
  c.saved_login = *sealed;
  auto r = profile_open_saved_login(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "저장된 비밀번호의 대상 PC가 다릅니다.");
  c.server = "wss://a.example.com";
  c.address = "D-0a055b9bac54c64b4a2eaf72";
  EXPECT_EQ(profile_open_saved_login(c).error().text(), "저장된 비밀번호의 대상 PC가 다릅니다.");
}

TEST_F(SavedDevicePassword, NoneAndDamagedForms) {
  Contact c;
  c.server = "s";
  c.address = "D-0a055b9bac54c64b4a2eaf71";
  auto none = profile_open_saved_login(c);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  c.saved_login = "abc";  // odd number of digits
  EXPECT_FALSE(profile_open_saved_login(c));
  c.saved_login = "zz";
  EXPECT_FALSE(profile_open_saved_login(c));
  c.saved_login = "00112233";  // not protected data
  EXPECT_EQ(profile_open_saved_login(c).error().text(), kProtectionErrorText);

  for (std::string shape : {std::string(R"({"a":1})"), std::string(R"(["s","D-0a055b9bac54c64b4a2eaf71"])"),
                            std::string(R"(["s","D-0a055b9bac54c64b4a2eaf71",{}])"),
                            std::string(R"(["s",1,{}])")}) {
    auto sealed = dpapi_protect(shape, ProtectDirection::Protect);
    ASSERT_TRUE(sealed);
    c.saved_login = to_hex(*sealed);
    EXPECT_FALSE(profile_open_saved_login(c)) << shape;
  }
}

}  // namespace
}  // namespace tir
