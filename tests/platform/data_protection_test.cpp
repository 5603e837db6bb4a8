#include "platform/data_protection.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tir {
namespace {

using tir::testing::TempDir;
using tir::testing::write_text;

std::string text_of(const SecretBytes& b) { return std::string(b.view()); }

Bytes bytes_of(const SecretBytes& b) { return Bytes(b.begin(), b.end()); }

void expect_protection_error(const Result<SecretBytes>& r) {
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), kProtectionErrorText);
  EXPECT_TRUE(r.error().causes().empty());
}

// Each test points the key locations into its own folder.
class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("TIR_USER_KEY_DIR");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config-a").c_str(), 1);
    ::setenv("TIR_MACHINE_KEY_FILE", (dir_ / "machine.key").c_str(), 1);
  }
  TempDir dir_;
};

TEST_F(DataProtection, UserScopeRoundTripGivesNewBytesEachTime) {
  const std::string secret = "{\"token\":\"0123\"}";
  auto a = dpapi_protect(secret, ProtectDirection::Protect, ProtectScope::User);
  auto b = dpapi_protect(secret, ProtectDirection::Protect, ProtectScope::User);
  ASSERT_TRUE(a.has_value()) << a.error().text();
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(bytes_of(*a), bytes_of(*b));
  EXPECT_EQ(text_of(*a).find("token"), std::string::npos);

  auto back = dpapi_protect(*a, ProtectDirection::Unprotect);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(text_of(*back), secret);

  auto empty = dpapi_protect("", ProtectDirection::Protect);
  ASSERT_TRUE(empty.has_value());
  auto empty_back = dpapi_protect(*empty, ProtectDirection::Unprotect);
  ASSERT_TRUE(empty_back.has_value());
  EXPECT_TRUE(empty_back->empty());
}

TEST_F(DataProtection, UserKeyLivesInTheConfigFolderAndIsPrivate) {
  mode_t old = ::umask(0);
  auto a = dpapi_protect("x", ProtectDirection::Protect);
  ::umask(old);
  ASSERT_TRUE(a.has_value());
  const auto key = dir_ / "config-a" / "tirnavelo" / "user.key";
  struct stat st{};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(DataProtection, UserKeyFolderCanBeNamedDirectly) {
  ::setenv("TIR_USER_KEY_DIR", (dir_ / "keys").c_str(), 1);
  auto a = dpapi_protect("x", ProtectDirection::Protect);
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "keys" / "user.key"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config-a"));
}

TEST_F(DataProtection, AnotherUserCannotUnprotect) {
  auto a = dpapi_protect("secret", ProtectDirection::Protect);
  ASSERT_TRUE(a.has_value());

  // Another account: its own configuration folder, first without a key, then with its own.
  ::setenv("XDG_CONFIG_HOME", (dir_ / "config-b").c_str(), 1);
  expect_protection_error(dpapi_protect(*a, ProtectDirection::Unprotect));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config-b" / "tirnavelo" / "user.key"));
  ASSERT_TRUE(dpapi_protect("other", ProtectDirection::Protect).has_value());
  expect_protection_error(dpapi_protect(*a, ProtectDirection::Unprotect));

  ::setenv("XDG_CONFIG_HOME", (dir_ / "config-a").c_str(), 1);
  EXPECT_TRUE(dpapi_protect(*a, ProtectDirection::Unprotect).has_value());
}

TEST_F(DataProtection, AnyChangedByteIsRefusedWithTheOneText) {
  auto a = dpapi_protect("a protected record", ProtectDirection::Protect);
  ASSERT_TRUE(a.has_value());
  const Bytes good = bytes_of(*a);
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x01;
    SCOPED_TRACE(i);
    expect_protection_error(dpapi_protect(bad, ProtectDirection::Unprotect));
  }
  for (std::size_t len : {std::size_t{0}, std::size_t{3}, good.size() - 1}) {
    SCOPED_TRACE(len);
    expect_protection_error(dpapi_protect(ByteView(good.data(), len), ProtectDirection::Unprotect));
  }
  Bytes longer = good;
  longer.push_back(0);
  expect_protection_error(dpapi_protect(longer, ProtectDirection::Unprotect));
}

TEST_F(DataProtection, MachineScopeUsesTheInstalledKeyAndNeverCreatesIt) {
  expect_protection_error(dpapi_protect("enrollment", ProtectDirection::Protect, ProtectScope::Machine));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "machine.key"));

  write_text(dir_ / "machine.key", std::string(32, '\x5a'));
  auto m = dpapi_protect("enrollment", ProtectDirection::Protect, ProtectScope::Machine);
  ASSERT_TRUE(m.has_value());
  // The protected bytes name their scope: no scope is passed to unprotect, and the user key
  // (another key) does not open it.
  auto back = dpapi_protect(*m, ProtectDirection::Unprotect);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(text_of(*back), "enrollment");

  write_text(dir_ / "machine.key", std::string(32, '\x5b'));
  expect_protection_error(dpapi_protect(*m, ProtectDirection::Unprotect));
  write_text(dir_ / "machine.key", std::string(31, '\x5a'));
  expect_protection_error(dpapi_protect("x", ProtectDirection::Protect, ProtectScope::Machine));
}

TEST_F(DataProtection, ScopeByteCannotBeSwitched) {
  write_text(dir_ / "machine.key", std::string(32, '\x11'));
  auto u = dpapi_protect("user data", ProtectDirection::Protect, ProtectScope::User);
  ASSERT_TRUE(u.has_value());
  Bytes swapped = bytes_of(*u);
  swapped[4] = 2;  // claims machine scope
  expect_protection_error(dpapi_protect(swapped, ProtectDirection::Unprotect));
}

TEST_F(DataProtection, FirstUseFromManyThreadsAgreesOnOneKey) {
  std::vector<Bytes> blobs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = dpapi_protect("same", ProtectDirection::Protect);
      if (r) blobs[i] = bytes_of(*r);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& b : blobs) {
    auto back = dpapi_protect(b, ProtectDirection::Unprotect);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(text_of(*back), "same");
  }
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "config-a" / "tirnavelo")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);  // no temporary key files left behind
}

}  // namespace
}  // namespace tir
