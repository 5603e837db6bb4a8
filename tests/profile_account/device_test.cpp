// Device identity: "device.bin", the PC ID derivation against an independent vector, and the
// PC ID syntax.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/signaling_url.h"
#include "base/hex.h"
#include "platform/data_protection.h"
#include "profile/device.h"
#include "test_env.h"

namespace tir {
namespace {

using testing::AccountEnv;

const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(PcId, MatchesIndependentVector) {
  // python3: h = hmac.new(secret.encode(), origin.encode(), hashlib.sha256).hexdigest();
  //          "D-" + hashlib.sha256(h.encode()).digest()[:12].hex()
  EXPECT_EQ(hmac_sha256_hex(kSecret, "wss://signal.example.com").view(),
            "675cf79886a993b5d663f25769b48ecf127a3fc6008a3fdcf2aacfa18b62c190");
  EXPECT_EQ(derive_pc_id(kSecret, "wss://signal.example.com"), "D-0a055b9bac54c64b4a2eaf71");
  EXPECT_EQ(derive_pc_id(kSecret, "wss://signal.example.com:8443"), "D-707c4d90f3665a67c588f8cf");
  EXPECT_EQ(derive_pc_id(kSecret, "ws://localhost:8080"), "D-9ec9f3c68c2f647d793a3c2a");
}

TEST(PcId, FollowsTheOriginOfTheAddress) {
  auto origin_of = [](const char* address) { return validate_signaling_url(address).value().origin; };
  const std::string plain = derive_pc_id(kSecret, origin_of("wss://signal.example.com"));
  EXPECT_EQ(derive_pc_id(kSecret, origin_of("wss://signal.example.com:443/")), plain);
  EXPECT_EQ(derive_pc_id(kSecret, origin_of("WSS://Signal.Example.com")), plain);
  EXPECT_NE(derive_pc_id(kSecret, origin_of("wss://signal.example.com:8443")), plain);
  EXPECT_TRUE(is_pc_id(plain));
}

TEST(PcId, Syntax) {
  struct Row {
    std::string text;
    bool ok;
  } rows[] = {
      {"D-" + std::string(24, '0'), true},
      {"D-0123456789abcdef01234567", true},
      {"D-" + std::string(23, '0'), false},
      {"D-" + std::string(25, '0'), false},
      {"d-" + std::string(24, '0'), false},
      {"D-0123456789ABCDEF01234567", false},
      {"D_" + std::string(24, '0'), false},
      {"D-0123456789abcdef0123456g", false},
      {"12345678", false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(is_pc_id(r.text), r.ok) << r.text;
}

TEST(DeviceJson, RoundTripAndLenientReading) {
  Device d;
  d.secret = SecretString(ByteView(kSecret));
  EXPECT_EQ(device_to_json(d).view(), R"({"secret":")" + kSecret + R"(","password":null})");
  d.password = Password{};
  d.password->key[0] = 1;
  auto back = device_from_json(device_to_json(d));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->secret.view(), kSecret);
  EXPECT_EQ(back->password, d.password);

  auto missing = device_from_json(R"({"other":[1],"secret":"anything at all"})");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->secret.view(), "anything at all");
  EXPECT_FALSE(missing->password);

  for (const char* bad : {R"({"password":null})", R"({"secret":1})", R"({"secret":"a","secret":"b"})",
                          R"({"secret":"a","password":"x"})", R"({"secret":"a"} {})",
                          R"({"secret":"a","password":{"salt":[1]}})"})
    EXPECT_FALSE(device_from_json(bad)) << bad;
}

class DeviceStore : public AccountEnv {
 protected:
  std::filesystem::path file() const { return profile_ / "device.bin"; }
};

TEST_F(DeviceStore, FirstLoadCreatesTheSecretAndLaterLoadsDoNotWrite) {
  auto first = profile_device_store(DeviceUpdate::load_only());
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_TRUE(is_lower_hex(first->secret.view(), 64));
  EXPECT_FALSE(first->password);
  const Bytes written = read_bytes(file());
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  auto second = profile_device_store(DeviceUpdate::load_only());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->secret.view(), first->secret.view());
  EXPECT_EQ(read_bytes(file()), written) << "a load must not rewrite (protection is never the same twice)";

  // Clearing an absent password rewrites the same record.
  auto cleared = profile_device_store(DeviceUpdate::clear_password());
  ASSERT_TRUE(cleared);
  EXPECT_NE(read_bytes(file()), written);
  EXPECT_EQ(cleared->secret.view(), first->secret.view());
}

TEST_F(DeviceStore, SetAndClearThePassword) {
  Password p;
  p.salt[0] = 9;
  p.key[5] = 7;
  auto set = profile_device_store(DeviceUpdate::set_password(p));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->password, p);
  auto loaded = profile_device_store(DeviceUpdate::load_only());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->password, p);
  EXPECT_EQ(loaded->secret.view(), set->secret.view());
  auto cleared = profile_device_store(DeviceUpdate::clear_password());
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->password);
  EXPECT_FALSE(profile_device_store(DeviceUpdate::load_only())->password);
}

TEST_F(DeviceStore, ExtraKeysAreReadAndDroppedOnTheNextWrite) {
  std::filesystem::create_directories(profile_);
  auto sealed = dpapi_protect(R"({"future":{"x":[1,2]},"secret":"abc"})", ProtectDirection::Protect);
  ASSERT_TRUE(sealed);
  write_bytes(file(), *sealed);
  auto d = profile_device_store(DeviceUpdate::clear_password());
  ASSERT_TRUE(d) << d.error().full_text();
  EXPECT_EQ(d->secret.view(), "abc");
  auto plain = dpapi_protect(read_bytes(file()), ProtectDirection::Unprotect);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), R"({"secret":"abc","password":null})");
}

TEST_F(DeviceStore, DamagedFileIsNeverReplaced) {
  std::filesystem::create_directories(profile_);
  write_bytes(file(), std::string("damaged"));
  for (auto update : {DeviceUpdate::load_only(), DeviceUpdate::clear_password()}) {
    auto d = profile_device_store(update);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), kProtectionErrorText);
  }
  auto sealed = dpapi_protect(R"({"secret":5})", ProtectDirection::Protect);
  write_bytes(file(), *sealed);
  EXPECT_FALSE(profile_device_store(DeviceUpdate::load_only()));
  EXPECT_EQ(read_bytes(file()), Bytes(sealed->begin(), sealed->end()));
}

}  // namespace
}  // namespace tir
