// The window's fonts: faces chosen among the Hangul-capable families, sizes scaled per DPI, the
// set's weights, and a real face that draws Hangul.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include "ui/fonts.h"

namespace tir {
namespace {

TEST(UiFonts, FacesArePickedAmongHangulFamilies) {
  struct Row {
    QStringList families;
    bool ok;
    QString sans, mono;
  };
  const Row rows[] = {
      {{"DejaVu Sans", "Noto Sans CJK KR", "Noto Sans Mono CJK KR"}, true, "Noto Sans CJK KR", "Noto Sans Mono CJK KR"},
      {{"Noto Sans CJK KR"}, true, "Noto Sans CJK KR", "Noto Sans CJK KR"},
      {{"Baekmuk Gulim", "UnDotum"}, true, "Baekmuk Gulim", "Baekmuk Gulim"},
      {{"Nanum Gothic", "Noto Sans Mono CJK KR"}, true, "Nanum Gothic", "Noto Sans Mono CJK KR"},
      {{}, false, "", ""},
  };
  for (const Row& r : rows) {
    const auto faces = ui_pick_faces(r.families);
    ASSERT_EQ(faces.has_value(), r.ok) << r.families.join(",").toStdString();
    if (r.ok) {
      EXPECT_EQ(faces->sans, r.sans);
      EXPECT_EQ(faces->mono, r.mono);
    } else {
      EXPECT_EQ(faces.error().text(), "화면 글꼴을 만들 수 없습니다.");
    }
  }
}

TEST(UiFonts, SizesScaleWithTheDpiAndWeightsFollowTheSet) {
  const UiFaces faces{"Noto Sans CJK KR", "Noto Sans Mono CJK KR"};
  struct Row {
    int index;
    int px96, px120, px144;
    int weight;
    const char* face;
  };
  const Row rows[] = {
      {kFontBody, 14, 18, 21, 400, "Noto Sans CJK KR"},  {kFontBold, 14, 18, 21, 700, "Noto Sans CJK KR"},
      {kFontTitle, 22, 28, 33, 700, "Noto Sans CJK KR"}, {kFontLogo, 19, 24, 29, 700, "Noto Sans CJK KR"},
      {kFontCode, 31, 39, 47, 600, "Noto Sans Mono CJK KR"}, {kFontSmall, 12, 15, 18, 400, "Noto Sans CJK KR"},
      {kFontIcons, 15, 19, 23, 400, "Noto Sans CJK KR"},
  };
  for (int dpi : {96, 120, 144}) {
    const ui_font_set set = create_ui_fonts(dpi, faces);
    EXPECT_EQ(set.dpi(), dpi);
    for (const Row& r : rows) {
      const QFont& f = set.at(r.index);
      const int want = dpi == 96 ? r.px96 : dpi == 120 ? r.px120 : r.px144;
      EXPECT_EQ(f.pixelSize(), want) << r.index << " at " << dpi;
      EXPECT_EQ(f.weight(), r.weight) << r.index;
      EXPECT_EQ(f.family(), QString(r.face)) << r.index;
      EXPECT_FALSE(f.italic() || f.underline() || f.strikeOut()) << r.index;
    }
  }
}

TEST(UiFonts, TheInstalledFacesDrawHangul) {
  const auto set = create_ui_fonts(96);
  ASSERT_TRUE(set.has_value()) << set.error().text();
  for (int i : {kFontBody, kFontCode}) {
    const QFont& f = set->at(i);
    EXPECT_TRUE(QFontMetrics(f).inFontUcs4(U'상')) << QFontInfo(f).family().toStdString();
    EXPECT_TRUE(QFontMetrics(f).inFontUcs4(U'A'));
  }
  EXPECT_EQ(QFontInfo(set->at(kFontBody)).family(), QString("Noto Sans CJK KR"));
  EXPECT_EQ(QFontInfo(set->at(kFontCode)).family(), QString("Noto Sans Mono CJK KR"));
  EXPECT_EQ(QFontInfo(set->at(kFontBody)).pixelSize(), 14);
}

}  // namespace
}  // namespace tir
