// The Qt viewer window on a private Xvfb: the latest picture handed over from another thread is
// painted letterboxed and scaled into the client area, and the window publishes its client size.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/screen_capture.h"
#include "platform/viewer_gui.h"
#include "support/eventually.h"
#include "support/xvfb.h"

namespace tir {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kScreenWidth = 1280;
constexpr std::uint32_t kScreenHeight = 800;

bool near(std::uint32_t pixel, std::uint32_t colour) {
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>((pixel >> shift) & 0xFF);
    const int b = static_cast<int>((colour >> shift) & 0xFF);
    if (std::abs(a - b) > 24) return false;
  }
  return true;
}

struct Area {
  std::size_t count = 0;
  std::uint32_t top = UINT32_MAX, bottom = 0;
  double mean_x = 0;
};

Area area_of(std::span<const std::uint32_t> pixels, std::uint32_t colour) {
  Area a;
  double sum = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (!near(pixels[i], colour)) continue;
    const auto y = static_cast<std::uint32_t>(i / kScreenWidth);
    ++a.count;
    sum += static_cast<double>(i % kScreenWidth);
    a.top = std::min(a.top, y);
    a.bottom = std::max(a.bottom, y);
  }
  if (a.count) a.mean_x = sum / static_cast<double>(a.count);
  return a;
}

TEST(QtViewerWindow, PaintsTheLatestPictureLetterboxed) {
  testing::Xvfb xvfb(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24");
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ASSERT_TRUE(viewer_display_available());
  constexpr std::uint32_t kRed = 0xE03030, kGreen = 0x30B060, kBlue = 0x3050E0;
  Area red, green, blue;
  ViewerWindowFacts facts;
  run_viewer_gui([&](ViewerWindow& window) {
    window.open("Tirnavelo · 고객 테스트", 960, 540);
    // A 320×90 picture (32:9) in a 960×540 client area: 960×270 with 135-pixel bars above and
    // below. A blue picture handed over first is replaced by the newer one.
    std::vector<std::uint32_t> pixels(320 * 90, kBlue);
    window.show_picture(320, 90, pixels);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 320) < 160 ? kRed : kGreen;
    window.show_picture(320, 90, pixels);

    auto capture = x11_screen_capture();
    auto surface = capture->create_surface(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(surface);
    const Monitor screen{"DISPLAY1", kScreenWidth, kScreenHeight, 0, 0, true};
    EXPECT_TRUE(testing::eventually(
        [&] {
          if (!(*surface)->grab(screen)) return false;
          red = area_of((*surface)->pixels(), kRed);
          green = area_of((*surface)->pixels(), kGreen);
          blue = area_of((*surface)->pixels(), kBlue);
          facts = window.facts();
          return red.count > 100'000 && green.count > 100'000 && facts.client_width == 960;
        },
        20s))
        << "red " << red.count << " green " << green.count;
    window.close();
  });
  EXPECT_EQ(blue.count, 0u);
  EXPECT_LT(red.mean_x, green.mean_x);
  EXPECT_NEAR(static_cast<double>(red.bottom - red.top + 1), 270.0, 2.0);
  EXPECT_EQ(facts.client_width, 960u);
  EXPECT_EQ(facts.client_height, 540u);
  EXPECT_TRUE(facts.open);
}

TEST(QtViewerWindow, PaintsASharedPictureOneToOneAndLetsGoOfReplacedOnes) {
  testing::Xvfb xvfb(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24");
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ASSERT_TRUE(viewer_display_available());
  constexpr std::uint32_t kDark = 0x102030, kLight = 0xC0D0E0, kBlue = 0x3050E0;
  std::size_t dark = 0, light = 0, blue = 0;
  std::shared_ptr<const std::vector<std::uint32_t>> first;
  run_viewer_gui([&](ViewerWindow& window) {
    const std::uint32_t top = window.picture_top_bits();
    EXPECT_EQ(top, 0xFF000000u) << "Qt's RGB32 takes the top byte as opaque";
    window.open("Tirnavelo · 고객 테스트", 960, 540);
    first = std::make_shared<const std::vector<std::uint32_t>>(960 * 540, kBlue | top);
    window.show_shared_picture(960, 540, first);
    // One-pixel stripes in a picture the size of the client area: any smoothing would mix them.
    auto stripes = std::make_shared<std::vector<std::uint32_t>>(960 * 540);
    for (std::size_t i = 0; i < stripes->size(); ++i) (*stripes)[i] = ((i % 960) % 2 ? kLight : kDark) | top;
    window.show_shared_picture(960, 540, std::move(stripes));

    auto capture = x11_screen_capture();
    auto surface = capture->create_surface(kScreenWidth, kScreenHeight);
    ASSERT_TRUE(surface);
    const Monitor screen{"DISPLAY1", kScreenWidth, kScreenHeight, 0, 0, true};
    EXPECT_TRUE(testing::eventually(
        [&] {
          if (!(*surface)->grab(screen)) return false;
          dark = light = blue = 0;
          for (const std::uint32_t px : (*surface)->pixels()) {
            const std::uint32_t rgb = px & 0xFFFFFF;
            dark += rgb == kDark;
            light += rgb == kLight;
            blue += rgb == kBlue;
          }
          return dark == 960 * 540 / 2 && light == 960 * 540 / 2 && first.use_count() == 1;
        },
        20s))
        << "dark " << dark << " light " << light << " first held " << first.use_count();
    window.close();
  });
  EXPECT_EQ(dark, 960u * 540u / 2);
  EXPECT_EQ(light, 960u * 540u / 2);
  EXPECT_EQ(blue, 0u);
  EXPECT_EQ(first.use_count(), 1) << "the window let go of the replaced picture";
}

}  // namespace
}  // namespace tir
