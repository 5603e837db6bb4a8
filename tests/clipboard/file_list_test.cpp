#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace tir {
namespace {

struct ListCase {
  const char* name;
  std::string data;
  bool gnome;
  std::vector<std::string> paths;  // empty: refused with `error`
  std::string_view error = kUnreadablePathsText;
};

TEST(ClipboardFileList, OtherProgramsListsAreReadAsLocalPaths) {
  const std::vector<ListCase> cases = {
      {"gnome copy", "copy\nfile:///home/u/a.txt\nfile:///home/u/b", true, {"/home/u/a.txt", "/home/u/b"}},
      {"gnome cut reads as copy", "cut\nfile:///tmp/x\n", true, {"/tmp/x"}},
      {"uri-list with CRLF and a comment", "# from a file manager\r\nfile:///a%20b\r\nfile:///c\r\n", false, {"/a b", "/c"}},
      {"percent-encoded Korean", "file:///home/u/%ED%8C%8C%EC%9D%BC%20%ED%8F%B4%EB%8D%94", false, {"/home/u/파일 폴더"}},
      {"localhost", "file://localhost/etc/x", false, {"/etc/x"}},
      {"no authority", "file:/srv/y", false, {"/srv/y"}},
      {"upper-case scheme", "FILE:///z", false, {"/z"}},
      {"gnome without its verb", "file:///a", true, {}},
      {"gnome with nothing after the verb", "copy\n", true, {}},
      {"a remote host", "file://server/share/a", false, {}},
      {"an http URI among files", "file:///a\r\nhttp://x/y\r\n", false, {}},
      {"an encoded NUL", "file:///a%00b", false, {}},
      {"a query", "file:///a?b", false, {}},
      {"a relative path", "file:a/b", false, {}},
      {"a user name", "file://me@localhost/a", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_clipboard_file_list(c.data, c.gnome);
    if (c.paths.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, c.paths);
    }
  }
}

TEST(ClipboardFileList, MoreThan4096PathsAskForSmallerParts) {
  std::string list;
  for (int i = 0; i < 4096; ++i) list += "file:///f" + std::to_string(i) + "\r\n";
  auto r = parse_clipboard_file_list(list, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size(), 4096u);
  list += "file:///one-more\r\n";
  r = parse_clipboard_file_list(list, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kSplitSelectionText);
}

TEST(ClipboardFileList, OnlyListsWithFileUrisCountAsFileLists) {
  EXPECT_TRUE(uri_list_has_file_uri("# c\r\nfile:///a\r\n"));
  EXPECT_TRUE(uri_list_has_file_uri("https://x\r\nFile:///a\r\n"));
  EXPECT_FALSE(uri_list_has_file_uri("https://example.com/a\r\n"));
  EXPECT_FALSE(uri_list_has_file_uri("# file:///commented\r\n"));
}

}  // namespace
}  // namespace tir
