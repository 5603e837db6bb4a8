#include "profile/storage.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "profile_fixture.h"

namespace tir {
namespace {

using tir::testing::count_temp_files;
using tir::testing::read_text;

class ProfileStorage : public tir::testing::ProfileTest {};

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(ProfileStorage, OverrideFolderIsUsedExactlyAndCreatedWithItsParents) {
  const auto nested = root_ / "a" / "b" / "c";
  ::setenv("TIR_PROFILE_DIR", nested.c_str(), 1);
  mode_t old = ::umask(0);
  auto dir = profile_dir();
  ::umask(old);
  ASSERT_TRUE(dir.has_value()) << dir.error().text();
  EXPECT_EQ(*dir, nested);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(mode_of(nested), 0700u);

  profile_set_installed_host(true);
  auto host = profile_dir();
  ASSERT_TRUE(host.has_value());
  EXPECT_EQ(*host, nested / "Host");
  EXPECT_TRUE(std::filesystem::is_directory(nested / "Host"));
}

TEST_F(ProfileStorage, RelativeOverrideStaysRelative) {
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(root_.path());
  ::setenv("TIR_PROFILE_DIR", "rel/prof", 1);
  auto dir = profile_dir();
  std::filesystem::current_path(old);
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(*dir, std::filesystem::path("rel/prof"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "rel" / "prof"));
}

TEST_F(ProfileStorage, WithoutOverrideTheLocalAppDataFolderGetsTirnavelo) {
  ::unsetenv("TIR_PROFILE_DIR");
  ::setenv("LOCALAPPDATA", (root_ / "appdata").c_str(), 1);
  EXPECT_EQ(profile_dir().value(), root_ / "appdata" / "Tirnavelo");
  ::unsetenv("LOCALAPPDATA");
  ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  EXPECT_EQ(profile_dir().value(), root_ / "xdg" / "Tirnavelo");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(profile_dir().value(), root_ / "home" / ".local" / "share" / "Tirnavelo");
  profile_set_installed_host(true);
  EXPECT_EQ(profile_dir().value(), root_ / "home" / ".local" / "share" / "Tirnavelo" / "Host");
}

TEST_F(ProfileStorage, FolderThatCannotBeCreatedIsTheOsError) {
  tir::testing::write_text(root_ / "plainfile", "x");
  ::setenv("TIR_PROFILE_DIR", (root_ / "plainfile" / "sub").c_str(), 1);
  auto dir = profile_dir();
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().text().find("(os error"), std::string::npos);
}

TEST_F(ProfileStorage, ProfileLockMakesASecondTakerWaitEvenInTheSameProcess) {
  auto first = lock_profile();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(mode_of(file(kProfileLockFile)), 0600u);

  std::atomic<bool> started{false}, released{false}, acquired{false}, after_release{false};
  std::thread second([&] {
    started = true;
    auto lock = lock_profile();
    after_release = released.load();
    acquired = lock.has_value();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // lets the thread reach the lock
  EXPECT_FALSE(acquired.load());
  released = true;
  first->release();
  second.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_TRUE(after_release.load());
}

TEST_F(ProfileStorage, InstalledHostAndInteractiveProgramHaveSeparateLocks) {
  auto interactive = lock_profile();
  ASSERT_TRUE(interactive.has_value());
  profile_set_installed_host(true);
  auto host_dir = profile_dir();
  ASSERT_TRUE(host_dir.has_value());
  auto host_lock = FileLock::open(*host_dir / kProfileLockFile);
  ASSERT_TRUE(host_lock.has_value());
  EXPECT_TRUE(host_lock->try_lock().value());
}

TEST_F(ProfileStorage, ListenerLockRefusesASecondWindowAtOnce) {
  auto first = profile_take_listener_lock();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  auto second = profile_take_listener_lock();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), kListenerBusyText);
  EXPECT_TRUE(second.error().causes().empty());
  // The profile lock is a different file.
  EXPECT_TRUE(lock_profile().has_value());

  first->release();
  EXPECT_TRUE(profile_take_listener_lock().has_value());
}

TEST_F(ProfileStorage, TrayLockHeldElsewhereIsNone) {
  auto first = profile_take_tray_lock();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value());
  auto second = profile_take_tray_lock();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  first->reset();
  auto third = profile_take_tray_lock();
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->has_value());
}

TEST_F(ProfileStorage, WritersTakingTheLockInTurnLeaveOneCompleteVersion) {
  const auto target = file("history.json");
  ASSERT_TRUE(profile_dir().has_value());
  constexpr int kWriters = 4;
  constexpr int kRounds = 25;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      std::string text = read_text(target);
      if (text.empty()) continue;  // not written yet
      // Every version is one letter repeated 4096 times.
      if (text.size() != 4096 || text.find_first_not_of(text[0]) != std::string::npos) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        auto lock = lock_profile();
        ASSERT_TRUE(lock.has_value());
        ASSERT_TRUE(profile_atomic_write(target, std::string(4096, static_cast<char>('a' + w))).has_value());
      }
    });
  }
  for (auto& t : writers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(count_temp_files(profile()), 0);
}

TEST_F(ProfileStorage, SystemRandomGivesFreshBytes) {
  auto a = system_random_32();
  auto b = system_random_32();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  auto s = system_random_16();
  ASSERT_TRUE(s.has_value());
  EXPECT_NE(*s, (std::array<unsigned char, 16>{}));
}

TEST_F(ProfileStorage, ReadFileTellsMissingFromEmpty) {
  ASSERT_TRUE(profile_dir().has_value());
  auto missing = profile_read_file(file("none"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  tir::testing::write_text(file("empty"), "");
  auto empty = profile_read_file(file("empty"));
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->has_value());
  EXPECT_TRUE((*empty)->empty());
}

}  // namespace
}  // namespace tir
