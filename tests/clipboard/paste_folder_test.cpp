#include "platform/paste_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tir {
namespace {

namespace fs = std::filesystem;

class PasteFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("TMPDIR");
    if (old) saved_ = old;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("TMPDIR", saved_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  testing::TempDir tmp;
  std::optional<std::string> saved_;
};

TEST_F(PasteFolderTest, FolderIsPrivateAndGoesWithItsOwnerWithoutFollowingLinks) {
  testing::TempDir outside;
  std::ofstream(outside / "keep.txt") << "kept";
  std::string path;
  {
    auto folder = PasteFolder::create();
    ASSERT_TRUE(folder) << folder.error().text();
    path = (*folder)->path();
    EXPECT_EQ(fs::path(path).parent_path(), tmp.path());
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("Tirnavelo-paste-"));
    EXPECT_EQ(fs::path(path).filename().string().size(), 22u);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    fs::create_directories(fs::path(path) / "트리" / "빈 폴더");
    std::ofstream(fs::path(path) / "트리" / "a.txt") << "a";
    fs::create_directory_symlink(outside.path(), fs::path(path) / "트리" / "link");
    // Still in use: a start-up sweep leaves it alone.
    EXPECT_EQ(remove_stale_paste_folders(), 0u);
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(PasteFolderTest, SweepRemovesOnlyUnheldFoldersOfThePattern) {
  testing::TempDir outside;
  std::ofstream(outside / "keep.txt") << "kept";
  // Left by a killed process: nobody holds it.
  fs::create_directories(tmp / "Tirnavelo-paste-abc123" / "sub");
  fs::create_directory_symlink(outside.path(), tmp / "Tirnavelo-paste-abc123" / "sub" / "out");
  // Held by a running process (the lock taken here stands in for it).
  fs::create_directory(tmp / "Tirnavelo-paste-held01");
  const int held = ::open((tmp / "Tirnavelo-paste-held01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Not ours by name, or a link with the pattern's name.
  fs::create_directory(tmp / "Tirnavelo-paste-toolong7");
  fs::create_directory(tmp / "Other-paste-abc123");
  fs::create_directory_symlink(outside.path(), tmp / "Tirnavelo-paste-link01");
  EXPECT_EQ(remove_stale_paste_folders(), 1u);
  EXPECT_FALSE(fs::exists(tmp / "Tirnavelo-paste-abc123"));
  EXPECT_TRUE(fs::exists(tmp / "Tirnavelo-paste-held01"));
  EXPECT_TRUE(fs::exists(tmp / "Tirnavelo-paste-toolong7"));
  EXPECT_TRUE(fs::exists(tmp / "Other-paste-abc123"));
  EXPECT_TRUE(fs::is_symlink(tmp / "Tirnavelo-paste-link01"));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  ::close(held);
  EXPECT_EQ(remove_stale_paste_folders(), 1u) << "released: stale now";
}

}  // namespace
}  // namespace tir
