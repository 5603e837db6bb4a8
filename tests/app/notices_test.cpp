#include "app/notices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "ui/dialogs.h"
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "test_dir.h"

namespace tir {
namespace {

// Every library the program ships with has its entry.
const std::vector<std::string> kExpectedEntries = {
    "README.txt",    "Boost.txt",         "OpenSSL.txt",
    "libcurl.txt",   "nlohmann-json.txt", "libvpx.txt",
    "libyuv.txt",    "GStreamer.txt",     "GStreamer-plugins-base.txt",
    "GStreamer-plugins-good.txt", "GStreamer-plugins-bad.txt", "libnice.txt",
    "Qt.txt",        "libsystemd.txt",    "libX11.txt",
    "libXext.txt",   "libXrandr.txt",     "libXtst.txt",
    "libXRes.txt",   "libXau.txt",        "libXfixes.txt",
    "libxcb.txt",
    "ICU.txt"};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Entry name -> uncompressed text, read with libzip from a file.
std::map<std::string, std::string> zip_entries(const std::filesystem::path& p) {
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* za = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_NE(za, nullptr) << "libzip error " << err;
  if (!za) return out;
  const zip_int64_t n = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(f, nullptr);
    if (!f) continue;
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out[st.name] = std::move(data);
  }
  zip_close(za);
  return out;
}

TEST(Notices, WrittenFileIsTheEmbeddedArchiveWithEveryComponent) {
  TestDir dir;
  const auto path = dir.path() / "Tirnavelo-licenses.zip";
  ASSERT_TRUE(write_open_source_notices(path).has_value());

  const auto embedded = open_source_notices_archive();
  ASSERT_FALSE(embedded.empty());
  EXPECT_EQ(read_file(path), std::string(embedded.begin(), embedded.end()));

  const auto entries = zip_entries(path);
  std::set<std::string> names;
  for (const auto& [name, text] : entries) names.insert(name);
  EXPECT_EQ(names, std::set<std::string>(kExpectedEntries.begin(), kExpectedEntries.end()));
  for (const auto& [name, text] : entries) {
    EXPECT_FALSE(text.empty()) << name;
  }
  // The texts are the license files themselves.
  EXPECT_NE(entries.at("Boost.txt").find("Boost Software License"), std::string::npos);
  EXPECT_NE(entries.at("OpenSSL.txt").find("Apache"), std::string::npos);
  EXPECT_NE(entries.at("README.txt").find("libsystemd0"), std::string::npos);
}

TEST(Notices, ReplacesALongerFile) {
  TestDir dir;
  const auto path = dir.path() / "x.zip";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(open_source_notices_archive().size() + 1000, 'z');
  }
  ASSERT_TRUE(write_open_source_notices(path).has_value());
  EXPECT_EQ(std::filesystem::file_size(path), open_source_notices_archive().size());
  EXPECT_EQ(zip_entries(path).size(), kExpectedEntries.size());
}

TEST(Notices, FileSystemErrorIsReturned) {
  TestDir dir;
  auto missing_dir = write_open_source_notices(dir.path() / "no-such-dir" / "x.zip");
  ASSERT_FALSE(missing_dir.has_value());
  EXPECT_EQ(missing_dir.error().text(), "No such file or directory");

  auto is_dir = write_open_source_notices(dir.path());
  ASSERT_FALSE(is_dir.has_value());
  EXPECT_EQ(is_dir.error().text(), "Is a directory");
}

TEST(Notices, WithoutPathAndWithoutADisplayThePathMustBeGiven) {
  ::unsetenv("DISPLAY");
  auto r = save_open_source_notices(std::nullopt);
  ASSERT_FALSE(r.has_value()) << "no dialog can ask: never a success that wrote nothing";
  EXPECT_EQ(r.error().text(), kNoFileDialogText);
}

}  // namespace
}  // namespace tir
