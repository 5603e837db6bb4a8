#include "platform/file_lock.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace tir {
namespace {

using tir::testing::TempDir;

TEST(FileLock, SecondHandleInTheSameProcessIsRefusedWithoutWaiting) {
  TempDir dir;
  auto first = lock_file_waiting(dir / "a.lock");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_TRUE(first->locked());

  auto second = FileLock::open(dir / "a.lock");
  ASSERT_TRUE(second.has_value());
  auto granted = second->try_lock();
  ASSERT_TRUE(granted.has_value());
  EXPECT_FALSE(*granted);
  EXPECT_FALSE(second->locked());

  first->release();
  granted = second->try_lock();
  ASSERT_TRUE(granted.has_value());
  EXPECT_TRUE(*granted);
}

TEST(FileLock, WaitingHandleGetsTheLockOnlyAfterTheHolderLetsGo) {
  TempDir dir;
  auto holder = lock_file_waiting(dir / "p.lock");
  ASSERT_TRUE(holder.has_value());

  std::atomic<bool> released{false};
  std::atomic<bool> started{false};
  std::atomic<bool> acquired{false};
  std::atomic<bool> acquired_after_release{false};
  std::thread waiter([&] {
    started = true;
    auto lock = lock_file_waiting(dir / "p.lock");
    acquired_after_release = released.load();
    acquired = lock.has_value();
  });
  while (!started) std::this_thread::yield();
  // Give the waiter a chance to reach the lock call; the check below does not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired.load());
  released = true;
  holder->release();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_TRUE(acquired_after_release.load());
}

TEST(FileLock, EndOfTheHoldingProcessReleasesTheLock) {
  TempDir dir;
  const auto path = dir / "listener.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = FileLock::open(path);
    bool ok = lock && lock->try_lock().value_or(false);
    char c = ok ? '1' : '0';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, '1');

  auto mine = FileLock::open(path);
  ASSERT_TRUE(mine.has_value());
  EXPECT_FALSE(mine->try_lock().value());

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(mine->try_lock().value());
}

TEST(FileLock, LockFilesAreCreatedPrivateWhateverTheUmask) {
  TempDir dir;
  mode_t old = ::umask(0);
  auto lock = FileLock::open(dir / "x.lock");
  ::umask(old);
  ASSERT_TRUE(lock.has_value());
  struct stat st{};
  ASSERT_EQ(::stat((dir / "x.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 0);
}

TEST(FileLock, OpenFailureIsTheOsError) {
  TempDir dir;
  auto lock = FileLock::open(dir / "missing" / "x.lock");
  ASSERT_FALSE(lock.has_value());
  EXPECT_NE(lock.error().text().find("(os error 2)"), std::string::npos) << lock.error().text();
}

}  // namespace
}  // namespace tir
