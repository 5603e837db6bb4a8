#include "platform/atomic_file.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "temp_dir.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using tir::testing::count_temp_files;
using tir::testing::read_text;
using tir::testing::TempDir;
using tir::testing::write_text;

TEST(AtomicFile, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "history.json";
  ASSERT_TRUE(atomic_replace_file(target, "first").has_value());
  EXPECT_EQ(read_text(target), "first");
  ASSERT_TRUE(atomic_replace_file(target, "second, longer").has_value());
  EXPECT_EQ(read_text(target), "second, longer");
  ASSERT_TRUE(atomic_replace_file(target, "").has_value());
  EXPECT_EQ(read_text(target), "");
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

TEST(AtomicFile, NewFilesArePrivateWhateverTheUmask) {
  TempDir dir;
  mode_t old = ::umask(0);
  auto written = atomic_replace_file(dir / "device.bin", "x");
  ::umask(old);
  ASSERT_TRUE(written.has_value());
  struct stat st{};
  ASSERT_EQ(::stat((dir / "device.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(AtomicFile, RelativeTargetIsTakenAgainstTheCurrentFolder) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto written = atomic_replace_file("plain.txt", "abc");
  std::filesystem::current_path(old);
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(read_text(dir / "plain.txt"), "abc");
}

TEST(AtomicFile, MissingFolderIsAnErrorAndCreatesNothing) {
  TempDir dir;
  auto written = atomic_replace_file(dir / "nope" / "f", "abc");
  ASSERT_FALSE(written.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "nope"));
}

struct RetryCase {
  const char* name;
  std::vector<int> rename_errors;  // errors of the first attempts; then success
  bool succeeds;
  std::vector<std::chrono::milliseconds> pauses;
  int final_error;
};

class AtomicFileRetry : public ::testing::TestWithParam<RetryCase> {};

TEST_P(AtomicFileRetry, FollowsTheDelayTable) {
  const RetryCase& c = GetParam();
  TempDir dir;
  const auto target = dir / "contacts.json";
  write_text(target, "old");

  std::size_t calls = 0;
  std::vector<std::chrono::milliseconds> pauses;
  AtomicWriteHooks hooks;
  hooks.rename = [&](int dirfd, const char* from, const char* to) {
    if (calls < c.rename_errors.size()) return c.rename_errors[calls++];
    ++calls;
    return ::renameat(dirfd, from, dirfd, to) == 0 ? 0 : errno;
  };
  hooks.sleep = [&](std::chrono::milliseconds d) { pauses.push_back(d); };

  auto written = atomic_replace_file(target, "new", hooks);
  EXPECT_EQ(written.has_value(), c.succeeds);
  EXPECT_EQ(pauses, c.pauses);
  if (c.succeeds) {
    EXPECT_EQ(read_text(target), "new");
  } else {
    EXPECT_EQ(written.error().text(), "failed to persist temporary file: " + os_error_text(c.final_error));
    EXPECT_TRUE(written.error().causes().empty());
    EXPECT_EQ(read_text(target), "old");
  }
  EXPECT_EQ(count_temp_files(dir.path()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AtomicFileRetry,
    ::testing::Values(
        RetryCase{"first_try", {}, true, {}, 0},
        RetryCase{"busy_twice_then_free", {EBUSY, EBUSY}, true, {20ms, 40ms}, 0},
        RetryCase{"busy_four_times_then_free", {EBUSY, EBUSY, EBUSY, EBUSY}, true, {20ms, 40ms, 80ms, 160ms}, 0},
        RetryCase{"busy_five_times_fails", {EBUSY, EBUSY, EBUSY, EBUSY, EBUSY}, false, {20ms, 40ms, 80ms, 160ms},
                  EBUSY},
        RetryCase{"other_error_fails_at_once", {EXDEV}, false, {}, EXDEV},
        RetryCase{"busy_then_other_error", {EBUSY, EACCES}, false, {20ms}, EACCES}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AtomicFile, WriterKilledBeforeTheRenameLeavesTheOldFile) {
  TempDir dir;
  const auto target = dir / "history.json";
  write_text(target, "[\"old complete version\"]");

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicWriteHooks hooks;
    hooks.rename = [](int, const char*, const char*) -> int {
      ::kill(::getpid(), SIGKILL);
      return 0;
    };
    std::string big(1 << 20, 'n');
    (void)atomic_replace_file(target, big, hooks);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(read_text(target), "[\"old complete version\"]");
}

}  // namespace
}  // namespace tir
