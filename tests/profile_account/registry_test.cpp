// The registry stand-in: values as tagged files, the read limit, access masks and volatile keys.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/registry.h"
#include "test_env.h"

namespace tir {
namespace {

using testing::AccountEnv;

constexpr std::string_view kKey = "SOFTWARE\\Tirnavelo\\HostEnrollment";

class Registry : public AccountEnv {};

TEST_F(Registry, BinaryValuesRoundTripAtomically) {
  auto key = RegistryKey::open_machine(kKey, kKeyQueryValue | kKeySetValue);
  ASSERT_TRUE(key) << key.error();
  ASSERT_TRUE(key->set_binary("Value", std::string("abc")));
  ASSERT_TRUE(key->set_binary("Value", std::string("second")));
  auto v = key->get_binary("Value", 100);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->view(), "second");
  // One file, type tag first, group-readable, no temporary left behind.
  const Bytes file = read_bytes(enrollment_key_ / "Value");
  EXPECT_EQ(file, (Bytes{3, 0, 0, 0, 's', 'e', 'c', 'o', 'n', 'd'}));
  struct stat st {};
  ASSERT_EQ(::stat((enrollment_key_ / "Value").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(enrollment_key_)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);

  ASSERT_TRUE(key->delete_value("Value"));
  EXPECT_EQ(key->get_binary("Value", 100).error(), ENOENT);
  EXPECT_EQ(key->delete_value("Value").error(), ENOENT);
}

TEST_F(Registry, ReadLimitNeverShortens) {
  auto key = RegistryKey::open_machine(kKey, kKeyQueryValue | kKeySetValue);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_binary("Big", std::string(8192, 'x')));
  auto v = key->get_binary("Big", 8192);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->size(), 8192u);
  ASSERT_TRUE(key->set_binary("Big", std::string(8193, 'x')));
  EXPECT_EQ(key->get_binary("Big", 8192).error(), EOVERFLOW);
}

TEST_F(Registry, DamagedOrForeignValues) {
  auto key = RegistryKey::open_machine(kKey, kKeyQueryValue);
  ASSERT_TRUE(key);
  write_bytes(enrollment_key_ / "Short", std::string("\x03\x00", 2));
  EXPECT_EQ(key->get_binary("Short", 10).error(), EBADMSG);
  write_bytes(enrollment_key_ / "Text", std::string("\x01\x00\x00\x00hi", 6));
  EXPECT_EQ(key->get_binary("Text", 10).error(), EINVAL);
  std::filesystem::create_directory(enrollment_key_ / "Sub");
  EXPECT_EQ(key->get_binary("Sub", 10).error(), ENOENT);
}

TEST_F(Registry, AccessMaskOfTheHandleIsEnforced) {
  auto reader = RegistryKey::open_machine(kKey, kKeyQueryValue);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->set_binary("V", std::string("x")).error(), EACCES);
  EXPECT_EQ(reader->delete_value("V").error(), EACCES);
  EXPECT_EQ(reader->create_volatile_subkey("M", kKeyQueryValue).error(), EACCES);
  auto writer = RegistryKey::open_machine(kKey, kKeySetValue);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->set_binary("V", std::string("x")));
  EXPECT_EQ(writer->get_binary("V", 10).error(), EACCES);
}

TEST_F(Registry, FileModesDecideWhoMayOpen) {
  if (::geteuid() == 0) GTEST_SKIP() << "root passes every mode check";
  std::filesystem::permissions(enrollment_key_, std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_exec);
  EXPECT_TRUE(RegistryKey::open_machine(kKey, kKeyQueryValue));
  EXPECT_EQ(RegistryKey::open_machine(kKey, kKeySetValue).error(), EACCES);
  EXPECT_EQ(RegistryKey::open_machine(kKey, kKeyCreateSubKey).error(), EACCES);
  std::filesystem::permissions(enrollment_key_, std::filesystem::perms::owner_all);
}

TEST_F(Registry, MissingKeysAndBadNames) {
  EXPECT_EQ(RegistryKey::open_machine("SOFTWARE\\Tirnavelo\\Other", kKeyRead).error(), ENOENT);
  EXPECT_EQ(RegistryKey::open_machine("SOFTWARE\\..\\x", kKeyRead).error(), EINVAL);
  EXPECT_EQ(RegistryKey::open_machine("SOFTWARE\\\\x", kKeyRead).error(), EINVAL);
  auto key = RegistryKey::open_machine(kKey, kKeyQueryValue | kKeySetValue);
  ASSERT_TRUE(key);
  for (const char* bad : {"", ".", "..", "../x", "a/b", ".hidden"}) {
    EXPECT_EQ(key->set_binary(bad, std::string("x")).error(), EINVAL) << bad;
    EXPECT_EQ(key->get_binary(bad, 1).error(), EINVAL) << bad;
  }
}

TEST_F(Registry, VolatileSubkeysLiveUnderTheRunFolder) {
  auto key = RegistryKey::open_machine(kKey, kKeyCreateSubKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->open_subkey("Marker", kKeyQueryValue).error(), ENOENT);
  ASSERT_TRUE(key->create_volatile_subkey("Marker", kKeyQueryValue));
  ASSERT_TRUE(key->create_volatile_subkey("Marker", kKeyQueryValue)) << "an existing one opens";
  EXPECT_TRUE(key->open_subkey("Marker", kKeyQueryValue));
  EXPECT_TRUE(std::filesystem::is_directory(run_ / "registry" / "SOFTWARE" / "Tirnavelo" /
                                            "HostEnrollment" / "Marker"));
  EXPECT_FALSE(std::filesystem::exists(enrollment_key_ / "Marker"));
  // Without the volatile root (made at boot) nothing is created.
  std::filesystem::remove_all(run_ / "registry");
  EXPECT_EQ(key->create_volatile_subkey("Other", kKeyQueryValue).error(), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(run_ / "registry"));
}

// The boot service reads the marker under another account through the group, so every folder the
// program makes for it is group-readable whatever the creating process's umask; a folder that was
// there already keeps the mode the system gave it.
TEST_F(Registry, VolatileKeyFoldersAreGroupReadableWhateverTheUmask) {
  auto key = RegistryKey::open_machine(kKey, kKeyCreateSubKey);
  ASSERT_TRUE(key);
  const std::filesystem::path software = run_ / "registry" / "SOFTWARE";
  const std::filesystem::path made[] = {software, software / "Tirnavelo", software / "Tirnavelo" / "HostEnrollment",
                                        software / "Tirnavelo" / "HostEnrollment" / "Marker"};
  for (mode_t mask : {mode_t{077}, mode_t{027}, mode_t{0}}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(software);
    const mode_t old = ::umask(mask);
    auto marker = key->create_volatile_subkey("Marker", kKeyQueryValue);
    ::umask(old);
    ASSERT_TRUE(marker) << marker.error();
    for (const auto& dir : made) {
      struct stat st {};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 07777, 0750u) << dir;
    }
  }
  // Folders made by the system are left as they are.
  ASSERT_EQ(::chmod(made[2].c_str(), 02770), 0);
  std::filesystem::remove_all(made[3]);
  const mode_t old = ::umask(077);
  ASSERT_TRUE(key->create_volatile_subkey("Marker", kKeyQueryValue));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(made[2].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  ASSERT_EQ(::stat(made[3].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

}  // namespace
}  // namespace tir
