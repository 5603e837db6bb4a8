// The support-mode canvas geometry: where the picture lands at fit and at fixed zooms, panning
// limits, input mapping through the painted rectangle, the relay badge, the minimum window size
// and the slide curve, at 96 and 144 DPI.
#include <gtest/gtest.h>

#include <climits>

#include "viewer/viewer_canvas.h"

namespace tir {
namespace {

CanvasView view(std::int32_t left, std::int32_t area_w, std::int32_t h, std::uint32_t pw, std::uint32_t ph,
                std::int32_t zoom, std::int32_t pan_x = 0, std::int32_t pan_y = 0) {
  CanvasView v;
  v.client_width = left + area_w;
  v.client_height = h;
  v.strips.left = left;
  v.picture_width = pw;
  v.picture_height = ph;
  v.zoom = zoom;
  v.pan_x = pan_x;
  v.pan_y = pan_y;
  return v;
}

std::optional<PicturePlacement> place(const CanvasView& v) {
  return canvas_placement(v, true, std::size_t{v.picture_width} * v.picture_height);
}

TEST(ViewerCanvas, PicturePlacement) {
  struct Case {
    const char* name;
    CanvasView v;
    CanvasRect rect;
    bool shrink;
  };
  const Case cases[] = {
      {"fit shrinks a 1080p picture into a 960x540 area", view(168, 960, 540, 1920, 1080, 0), {168, 0, 960, 540}, true},
      {"fit of a tall picture is limited by the height", view(168, 960, 540, 1080, 1920, 0), {168 + 328, 0, 303, 540}, true},
      {"fit of a wide picture is centred vertically", view(0, 1000, 600, 1920, 1080, 0), {0, 19, 1000, 562}, true},
      {"fit enlarges a small picture unsmoothed", view(0, 1000, 600, 320, 180, 0), {0, 19, 1000, 562}, false},
      {"200 % starts centred", view(10, 1000, 600, 1280, 720, 200), {10 - 780, -420, 2560, 1440}, false},
      {"100 % of a smaller picture is centred whatever the pan", view(0, 1000, 600, 320, 180, 100, 500, -500),
       {340, 210, 320, 180}, false},
      {"the pan is limited at the left edge", view(0, 1000, 600, 1280, 720, 200, INT32_MAX, INT32_MAX),
       {0, 0, 2560, 1440}, false},
      {"the pan is limited at the right edge", view(0, 1000, 600, 1280, 720, 200, INT32_MIN, INT32_MIN),
       {-1560, -840, 2560, 1440}, false},
      {"125 % rounds down, offsets round toward zero", view(0, 400, 200, 333, 201, 125), {-8, -25, 416, 251}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = place(c.v);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->rect, c.rect);
    EXPECT_EQ(p->shrink, c.shrink);
  }
}

TEST(ViewerCanvas, BlackAreaWithoutAUsablePicture) {
  const CanvasView good = view(168, 960, 540, 1920, 1080, 0);
  EXPECT_FALSE(canvas_placement(good, false, 1920 * 1080));
  EXPECT_FALSE(canvas_placement(good, true, 1920 * 1080 - 1));
  EXPECT_FALSE(place(view(168, 960, 540, 0, 1080, 0)));
  EXPECT_FALSE(place(view(168, 0, 540, 1920, 1080, 0)));
  EXPECT_FALSE(place(view(168, 960, 0, 1920, 1080, 100)));
  // A floating panel does not narrow the area; a docked one does.
  CanvasView floating = good;
  floating.strips.right_panel = 300;
  EXPECT_EQ(canvas_area(floating).width, 960);
  EXPECT_EQ(canvas_clip(floating).width, 660);
  CanvasView docked = floating;
  docked.strips.reserved_right = 300;
  EXPECT_EQ(canvas_area(docked).width, 660);
  docked.strips.reserved_right = 5000;
  EXPECT_EQ(canvas_area(docked).width, 0);
  EXPECT_FALSE(place(docked));
}

TEST(ViewerCanvas, DraggingMovesThePictureWithinItsLimits) {
  CanvasView v = view(0, 1000, 600, 1280, 720, 200);
  struct Step {
    std::int32_t dx, dy, x, y;
  };
  const Step steps[] = {
      {100, 50, -680, -370},  {2000, 2000, 0, 0},  // beyond the edge: stays at the edge
      {-300, -10, -300, -10}, {-5000, -5000, -1560, -840},
  };
  for (const auto& s : steps) {
    std::tie(v.pan_x, v.pan_y) = canvas_pan_by(v, s.dx, s.dy);
    auto p = place(v);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rect.x, s.x);
    EXPECT_EQ(p->rect.y, s.y);
  }
  // At fit the middle button does not pan.
  CanvasView fit = view(0, 1000, 600, 1280, 720, 0, 7, 9);
  EXPECT_EQ(canvas_pan_by(fit, 100, 100), std::make_pair(7, 9));
}

TEST(ViewerCanvas, InputMapsThroughThePaintedRectangle) {
  CanvasView v = view(100, 1000, 600, 1280, 720, 200);
  v.client_width += 300;
  v.strips.right_panel = 300;  // floating over the picture's right part
  auto p = place(v);
  ASSERT_TRUE(p);
  // The area is 1300 wide (the panel floats); its left edge shows drawn column 630 of 2560.
  auto at = canvas_point(v, *p, 100, 420);
  ASSERT_TRUE(at);
  EXPECT_DOUBLE_EQ(at->x, 630.0 / 2559.0);
  EXPECT_DOUBLE_EQ(at->y, 840.0 / 1439.0);
  EXPECT_FALSE(canvas_point(v, *p, 99, 420));    // over the toolbar strip
  EXPECT_FALSE(canvas_point(v, *p, 1100, 420));  // over the panel
  EXPECT_TRUE(canvas_point(v, *p, 1099, 420));

  auto fit = view(0, 1000, 600, 1920, 1080, 0);
  auto f = place(fit);
  ASSERT_TRUE(f);
  EXPECT_FALSE(canvas_point(fit, *f, 500, 18));  // the black band above the picture
  EXPECT_EQ(canvas_point(fit, *f, 999, 580), (PicturePoint{1.0, 1.0}));
}

TEST(ViewerCanvas, RelayBadgeAndMinimumSizeScaleWithDpi) {
  struct Case {
    std::int32_t dpi;
    CanvasRect badge;
    CanvasSize min;
  };
  const Case cases[] = {
      {96, {1280 - 300 - 10 - 64, 10, 64, 22}, {404, 400}},
      {144, {1280 - 300 - 15 - 96, 15, 96, 34}, {606, 600}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    const CanvasRect b = relay_badge_rect(1280, 300, c.dpi);
    EXPECT_EQ(b, c.badge);
    EXPECT_EQ(viewer_min_size(c.dpi), c.min);
    const std::int32_t m = dpi_scale(10, c.dpi);
    EXPECT_TRUE(relay_badge_hovered(b, c.dpi, b.x - m, b.y + b.height + m));
    EXPECT_FALSE(relay_badge_hovered(b, c.dpi, b.x - m - 1, b.y));
    EXPECT_FALSE(relay_badge_hovered(b, c.dpi, b.x, b.y + b.height + m + 1));
  }
}

TEST(ViewerCanvas, ZoomCommandsAndButtonText) {
  struct Case {
    int id;
    std::optional<std::int32_t> zoom;
    const char* text;
  };
  const Case cases[] = {
      {1020, 0, "창에 맞추기  ▾"},        {1021, 100, "원본 크기 · 100%  ▾"}, {1022, 125, "확대 · 125%  ▾"},
      {1023, 150, "확대 · 150%  ▾"},      {1024, 200, "확대 · 200%  ▾"},      {1025, std::nullopt, nullptr},
      {1019, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(zoom_for_command(c.id), c.zoom);
    if (c.zoom) {
      EXPECT_EQ(zoom_button_text(*c.zoom), c.text);
    }
  }
}

TEST(ViewerCanvas, SlideCurveEasesOutOver190Ms) {
  EXPECT_DOUBLE_EQ(slide_fraction(0.0, 1.0, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(slide_fraction(0.0, 1.0, 0.19), 1.0);
  EXPECT_DOUBLE_EQ(slide_fraction(1.0, 0.0, 5.0), 0.0);
  EXPECT_NEAR(slide_fraction(0.0, 1.0, 0.095), 0.875, 1e-12);
  EXPECT_NEAR(slide_fraction(0.4, 0.0, 0.095), 0.05, 1e-12);
}

}  // namespace
}  // namespace tir
