// The screen's DPI from the X resources, the pointer overlay's ring and life, and the window look
// that the painted controls share.
#include <gtest/gtest.h>

#include <QWidget>

#include "ui/look.h"

namespace tir {
namespace {

TEST(XftDpi, ReadFromTheResourceText) {
  struct Row {
    const char* text;
    std::optional<int> dpi;
  };
  const Row rows[] = {
      {"Xft.dpi:\t120\n", 120},
      {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
      {"Xft.dpi: 96", 96},
      {"Xft.dpi:\t120.6\n", 121},
      {"  Xft.dpi :  192  \r\n", 192},
      {"Xft.dpi:\t120\nXft.dpi:\t144\n", 144},
      {"Xft.dpi:\t120\nXft.dpi:\tbig\n", std::nullopt},
      {"Xft.dpi:\t0\n", std::nullopt},
      {"Xft.dpi:\t-96\n", std::nullopt},
      {"Xft.dpi:\t\n", std::nullopt},
      {"Xft.dpi:\t120px\n", std::nullopt},
      {"*dpi:\t120\nXft.dpix:\t120\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(ui_parse_xft_dpi(r.text), r.dpi) << r.text;
}

TEST(PointerOverlay, RingScalesWithTheDpiAroundThePoint) {
  struct Row {
    int dpi, radius;
  };
  for (const Row r : {Row{96, 21}, Row{120, 26}, Row{144, 32}}) {
    const UiPointerRing ring = ui_pointer_ring(500, 300, r.dpi);
    EXPECT_EQ(ring.radius, r.radius);
    EXPECT_EQ(ring.window, QRect(500 - r.radius, 300 - r.radius, 2 * r.radius, 2 * r.radius));
  }
  EXPECT_EQ(ui_pointer_ring(0, 0, 96).window.topLeft(), QPoint(-21, -21));
}

TEST(PointerOverlay, GoesAfterTwoSecondsOrWhenTheSessionPausesOrEnds) {
  using namespace std::chrono_literals;
  const std::chrono::steady_clock::time_point t0{};
  struct Row {
    std::chrono::milliseconds since;
    bool running, paused, ends;
  };
  const Row rows[] = {
      {0ms, true, false, false},     {1999ms, true, false, false}, {2000ms, true, false, true},
      {150ms, true, true, true},     {150ms, false, false, true},  {5000ms, true, false, true},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ui_pointer_overlay_ends(t0, t0 + r.since, r.running, r.paused), r.ends)
        << r.since.count() << " " << r.running << r.paused;
  }
}

TEST(PointerOverlay, IsAnInputTransparentRingOnTop) {
  auto overlay = ui_show_pointer_overlay(400, 300, 144);
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->geometry(), QRect(400 - 32, 300 - 32, 64, 64));
  const Qt::WindowFlags f = overlay->windowFlags();
  EXPECT_TRUE(f.testFlag(Qt::WindowTransparentForInput));
  EXPECT_TRUE(f.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(f.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_NEAR(overlay->windowOpacity(), 245.0 / 255.0, 0.01);
  const QRegion mask = overlay->mask();
  EXPECT_TRUE(mask.contains(QPoint(1, 32))) << "the outline";
  EXPECT_TRUE(mask.contains(QPoint(32, 62)));
  EXPECT_FALSE(mask.contains(QPoint(32, 32))) << "hollow";
  EXPECT_FALSE(mask.contains(QPoint(6, 32))) << "4 pixels wide, not scaled";
  EXPECT_FALSE(mask.contains(QPoint(0, 0)));
}

TEST(WindowLook, PageChangeIsRecordedOnce) {
  QWidget window;
  UiWindowLook look(&window, create_ui_fonts(120, {"Noto Sans CJK KR", "Noto Sans Mono CJK KR"}));
  EXPECT_EQ(look.dpi(), 120);
  EXPECT_EQ(look.page(), kNoPage);
  look.set_page(3);
  EXPECT_EQ(look.page(), 3);
  look.set_fonts(create_ui_fonts(144, {"Noto Sans CJK KR", "Noto Sans Mono CJK KR"}));
  EXPECT_EQ(look.dpi(), 144);
  EXPECT_EQ(look.fonts().at(kFontBody).pixelSize(), 21);
  EXPECT_EQ(ui_screen_dpi(), 96) << "no X server on the offscreen platform";
}

}  // namespace
}  // namespace tir
