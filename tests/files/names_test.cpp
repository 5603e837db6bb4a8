// The path rules of transferred names, as a table.
#include <gtest/gtest.h>

#include "files/names.h"

namespace tir {
namespace {

struct PathCase {
  const char* name;
  std::string path;
  std::string error;  // empty: accepted
};

class RelativePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(RelativePath, FollowsTheNameRules) {
  auto r = files_check_relative_path(GetParam().path);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(r) << r.error().text();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), GetParam().error);
  }
}

const std::string kBad = "사용할 수 없는 파일 이름입니다. ";

std::string components(int n) {
  std::string s = "a";
  for (int i = 1; i < n; ++i) s += "/a";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RelativePath,
    ::testing::Values(
        PathCase{"Plain", "docs/a.txt", ""}, PathCase{"DotDot", "..", kBad + ".."},
        PathCase{"DotDotInside", "a/../b", kBad + ".."}, PathCase{"Absolute", "/etc/x", kBad},
        PathCase{"Backslash", "a\\b", kBad + "a\\b"}, PathCase{"DriveColon", "C:x", kBad + "C:x"},
        PathCase{"Nul", std::string("a\0b", 3), kBad + std::string("a\0b", 3)}, PathCase{"Con", "CON", kBad + "CON"},
        PathCase{"LptWithExtension", "lpt1.txt", kBad + "lpt1.txt"}, PathCase{"Com0", "COM0", kBad + "COM0"},
        PathCase{"AuxTrailingSpace", "Aux .log", kBad + "Aux .log"},
        PathCase{"ComSuperscript", "COM\u00B2", kBad + "COM\u00B2"}, PathCase{"ConinLower", "conout$.x", kBad + "conout$.x"},
        PathCase{"Com10", "COM10", ""}, PathCase{"Console", "CONSOLE", ""}, PathCase{"DotNul", ".nul", ""},
        PathCase{"PartialName", "x.tir-0.part", kBad + "x.tir-0.part"},
        PathCase{"PartialNameUpper", "A.TIR-X.PART", kBad + "A.TIR-X.PART"}, PathCase{"PartAlone", "a.part", ""},
        PathCase{"Partial", "a.tir-x.partial", ""}, PathCase{"TrailingDot", "report.", kBad + "report."},
        PathCase{"TrailingSpace", "report ", kBad + "report "}, PathCase{"LeadingSpace", " report", ""},
        PathCase{"C1Control", "a\u0085b", kBad + "a\u0085b"}, PathCase{"IdeographicSpace", "a\u3000", ""},
        PathCase{"EmptyComponent", "a//b", kBad}, PathCase{"TrailingSlash", "a/", kBad},
        PathCase{"Bytes1024", std::string(1024, 'x').replace(100, 1, "/"), ""},
        PathCase{"Bytes1025", std::string(1025, 'x'), "경로가 너무 깁니다."},
        PathCase{"Components64", components(64), ""}, PathCase{"Components65", components(65), "경로가 너무 깁니다."},
        PathCase{"Hangul", "보고서 1.txt", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Manifest, ListRules) {
  using V = std::vector<Entry>;
  EXPECT_EQ(batch_check_manifest(V{}).error().text(), "묶음 항목 수를 확인하세요 (최대 4096개).");
  EXPECT_EQ(batch_check_manifest(V{{"Docs/a.txt", 1, false}, {"docs/A.TXT", 1, false}}).error().text(),
            "중복된 저장 경로입니다. docs/A.TXT");
  EXPECT_EQ(batch_check_manifest(V{{"notes", 1, false}, {"notes/x.txt", 1, false}}).error().text(),
            "파일과 폴더의 이름이 겹칩니다. NOTES/X.TXT");
  EXPECT_TRUE(batch_check_manifest(V{{"notes", 0, true}, {"notes/x.txt", 1, false}}));
  EXPECT_TRUE(batch_check_manifest(V{{"a", 268435456, false}}));
  EXPECT_EQ(batch_check_manifest(V{{"a", 268435457, false}}).error().text(), "파일당 최대 256 MiB입니다. a");
  EXPECT_EQ(batch_check_manifest(V{{"d", 1, true}}).error().text(), "파일당 최대 256 MiB입니다. d");
  // Full upper-casing: ß and SS name the same file on a Windows peer.
  EXPECT_FALSE(batch_check_manifest(V{{"straße", 1, false}, {"STRASSE", 1, false}}));
}

TEST(PrintableName, ControlsAndFormatCharacters) {
  EXPECT_EQ(files_printable_name("a\x01" "b\u0085c", 128), "abc");
  EXPECT_EQ(files_printable_name(std::string(200, 'x'), 128), std::string(128, 'x'));
  EXPECT_EQ(files_printable_name("가나다라", 2), "가나");
  // Shown names lose bidirectional overrides and line separators.
  EXPECT_EQ(files_display_name("invoice\u202Etxt.exe\u2028"), "invoicetxt.exe");
  EXPECT_EQ(parse_sha256_lower(std::string(64, 'A')), std::string(64, 'a'));
  EXPECT_EQ(parse_sha256_lower(std::string(63, 'a')), "");
  EXPECT_EQ(parse_sha256_lower(std::string(64, 'g')), "");
}

}  // namespace
}  // namespace tir
