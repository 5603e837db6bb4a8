// The installed host's enrollment in a temporary registry tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "profile/enrollment.h"
#include "base/crypto.h"
#include "platform/data_protection.h"
#include "test_env.h"

namespace tir {
namespace {

using ::testing::HasSubstr;
using testing::AccountEnv;

const std::string kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

Device device_with_password(std::string secret = kSecret) {
  Device d;
  d.secret = SecretString(ByteView(secret));
  d.password = Password{};
  for (int i = 0; i < 16; ++i) d.password->salt[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 32; ++i) d.password->key[i] = static_cast<unsigned char>(100 + i);
  return d;
}

// Enrollment writes are turned off by TIR_PROFILE_DIR; these tests talk to the registry.
class EnrollmentTest : public AccountEnv {
 protected:
  void SetUp() override {
    AccountEnv::SetUp();
    ::unsetenv("TIR_PROFILE_DIR");
  }
  std::filesystem::path value() const { return enrollment_key_ / "Enrollment"; }
  Enrollment stored() {
    auto bytes = read_boot_enrollment();
    EXPECT_TRUE(bytes && *bytes);
    auto e = open_enrollment_value(**bytes);
    EXPECT_TRUE(e) << e.error().full_text();
    return std::move(*e);
  }
};

TEST(EnrollmentJson, WrittenInFieldOrderAndReadLeniently) {
  Enrollment e;
  e.server = "wss://signal.example.com";
  e.credential = SecretString(ByteView("abc"));
  e.desktop = true;
  SecretString pw;
  password_to_json(e.verifier, pw);
  EXPECT_EQ(enrollment_to_json(e).view(), R"({"server":"wss://signal.example.com","credential":"abc","verifier":)" +
                                              std::string(pw.view()) + R"(,"desktop":true})");
  std::string no_desktop = R"({"x":1,"verifier":)" + std::string(pw.view()) + R"(,"credential":"c","server":"s"})";
  auto r = enrollment_from_json(no_desktop);
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_FALSE(r->desktop);
  EXPECT_EQ(r->credential.view(), "c");
  for (const char* key : {"server", "credential", "verifier"}) {
    nlohmann::json j = nlohmann::json::parse(no_desktop);
    j.erase(key);
    auto missing = enrollment_from_json(j.dump());
    ASSERT_FALSE(missing) << key;
    EXPECT_THAT(missing.error().full_text(), HasSubstr(key));
  }
  EXPECT_FALSE(enrollment_from_json(R"({"server":"s","server":"t"})"));
  EXPECT_FALSE(enrollment_from_json(no_desktop + " x"));
}

TEST_F(EnrollmentTest, SaveCheckAndBootRead) {
  Device d = device_with_password();
  ASSERT_TRUE(save_host_enrollment_as("wss://Signal.Example.com/", &d, true));
  Enrollment e = stored();
  EXPECT_EQ(e.server, "wss://signal.example.com");
  EXPECT_EQ(e.credential.view(), hmac_sha256_hex(kSecret, "wss://signal.example.com").view());
  EXPECT_EQ(e.verifier, *d.password);
  EXPECT_TRUE(e.desktop);

  // Compared as origins: trailing "/" and the default port do not matter.
  for (const char* server : {"wss://signal.example.com", "wss://signal.example.com/",
                             "wss://signal.example.com:443"}) {
    auto ok = check_host_enrollment(server, d);
    ASSERT_TRUE(ok) << ok.error().full_text();
    EXPECT_TRUE(*ok) << server;
  }
  EXPECT_FALSE(*check_host_enrollment("wss://signal.example.com:8443", d));
  EXPECT_FALSE(*check_host_enrollment("wss://signal.example.com", device_with_password(std::string(64, 'a'))));
  // The verifier is not compared.
  Device other_pw = device_with_password();
  other_pw.password->key[0] ^= 1;
  EXPECT_TRUE(*check_host_enrollment("wss://signal.example.com", other_pw));
  EXPECT_EQ(check_host_enrollment("https://x", d).error().text(), "외부 서버에는 wss:// 주소가 필요합니다.");
}

TEST_F(EnrollmentTest, SavingTwiceWritesTheSameRecordAndWithoutPasswordDeletes) {
  Device d = device_with_password();
  write_bytes(enrollment_key_ / "ConsolePairing", std::string("\x03\x00\x00\x00old", 7));
  ASSERT_TRUE(save_host_enrollment_as("wss://signal.example.com", &d, true));
  EXPECT_FALSE(std::filesystem::exists(enrollment_key_ / "ConsolePairing"));
  SecretString first = enrollment_to_json(stored());
  ASSERT_TRUE(save_host_enrollment_as("wss://signal.example.com", &d, true));
  EXPECT_EQ(enrollment_to_json(stored()).view(), first.view());

  Device no_pw = device_with_password();
  no_pw.password.reset();
  ASSERT_TRUE(save_host_enrollment_as("wss://signal.example.com", &no_pw, true));
  EXPECT_FALSE(std::filesystem::exists(value()));
  ASSERT_TRUE(save_host_enrollment_as("wss://signal.example.com", nullptr, true)) << "nothing to delete";
  EXPECT_FALSE(*check_host_enrollment("wss://signal.example.com", d));
  auto boot = read_boot_enrollment();
  ASSERT_TRUE(boot);
  EXPECT_FALSE(*boot);
}

TEST_F(EnrollmentTest, OrdinaryExecutableAndProfileOverrideWriteNothing) {
  Device d = device_with_password();
  ASSERT_TRUE(save_host_enrollment_as("wss://signal.example.com", &d, false));
  EXPECT_FALSE(std::filesystem::exists(value()));
  ::setenv("TIR_PROFILE_DIR", "", 1);
  ASSERT_TRUE(save_host_enrollment_as("wss://signal.example.com", &d, true));
  EXPECT_FALSE(std::filesystem::exists(value()));
  ASSERT_TRUE(mark_desktop_started());
  EXPECT_FALSE(std::filesystem::exists(run_ / "registry" / "SOFTWARE"));
  // The check answers with the device's password state without reading.
  EXPECT_TRUE(*check_host_enrollment("not even an address", d));
  Device no_pw = device_with_password();
  no_pw.password.reset();
  EXPECT_FALSE(*check_host_enrollment("wss://signal.example.com", no_pw));
}

TEST_F(EnrollmentTest, DesktopStartedMarkerSendsTheBootHostIdle) {
  Device d = device_with_password();
  ASSERT_TRUE(save_host_enrollment_as("wss://signal.example.com", &d, true));
  ASSERT_TRUE(mark_desktop_started());
  ASSERT_TRUE(mark_desktop_started());
  auto boot = read_boot_enrollment();
  ASSERT_TRUE(boot) << boot.error().full_text();
  EXPECT_FALSE(*boot);
  // A restart clears the run folder; the enrollment is served again.
  std::filesystem::remove_all(run_ / "registry");
  std::filesystem::create_directory(run_ / "registry");
  boot = read_boot_enrollment();
  ASSERT_TRUE(boot);
  EXPECT_TRUE(*boot);
}

TEST_F(EnrollmentTest, MissingKeyAndDamagedValues) {
  Device d = device_with_password();
  std::filesystem::remove_all(enrollment_key_);
  for (auto r : {save_host_enrollment_as("wss://s.example.com", &d, true), mark_desktop_started()}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kEnrollmentKeyAccessText);
    EXPECT_FALSE(r.error().causes().empty());
  }
  EXPECT_EQ(check_host_enrollment("wss://s.example.com", d).error().text(), kEnrollmentKeyAccessText);
  EXPECT_EQ(read_boot_enrollment().error().text(), kEnrollmentKeyAccessText);
  EXPECT_FALSE(std::filesystem::exists(enrollment_key_)) << "the program never creates the key";

  std::filesystem::create_directories(enrollment_key_);
  std::string big(4 + 8193, 'x');
  big[0] = 3, big[1] = big[2] = big[3] = 0;
  write_bytes(value(), big);
  auto too_big = read_boot_enrollment();
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().text(), kEnrollmentKeyAccessText);
  EXPECT_FALSE(check_host_enrollment("wss://s.example.com", d));

  write_bytes(value(), std::string("\x03\x00\x00\x00garbage", 11));
  EXPECT_EQ(check_host_enrollment("wss://s.example.com", d).error().text(), kProtectionErrorText);

  auto sealed = dpapi_protect(R"({"server":"s"})", ProtectDirection::Protect, ProtectScope::Machine);
  ASSERT_TRUE(sealed);
  std::string tagged("\x03\x00\x00\x00", 4);
  tagged.append(sealed->view());
  write_bytes(value(), tagged);
  auto bad = check_host_enrollment("wss://s.example.com", d);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().full_text(), HasSubstr("credential"));
}

TEST_F(EnrollmentTest, ValueIsProtectedInMachineScope) {
  Device d = device_with_password();
  ASSERT_TRUE(save_host_enrollment_as("wss://signal.example.com", &d, true));
  // Another user's key cannot open it; only the machine key can.
  std::filesystem::remove_all(root_ / "keys" / "user.key");
  ::setenv("TIR_USER_KEY_DIR", (root_ / "other-user").c_str(), 1);
  EXPECT_TRUE(check_host_enrollment("wss://signal.example.com", d).value_or(false));
  ::setenv("TIR_MACHINE_KEY_FILE", (root_ / "missing.key").c_str(), 1);
  EXPECT_EQ(check_host_enrollment("wss://signal.example.com", d).error().text(), kProtectionErrorText);
}

}  // namespace
}  // namespace tir
