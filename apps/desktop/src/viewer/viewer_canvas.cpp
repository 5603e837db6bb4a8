#include "viewer/viewer_canvas.h"

#include <algorithm>
#include <cmath>

namespace tir {

std::optional<std::int32_t> zoom_for_command(int id) {
  for (const auto& z : kZoomChoices) {
    if (z.id == id) return z.zoom;
  }
  return std::nullopt;
}

std::string zoom_button_text(std::int32_t zoom) {
  for (const auto& z : kZoomChoices) {
    if (z.zoom == zoom) return std::string(z.label) + "  ▾";
  }
  return std::string(kZoomChoices[0].label) + "  ▾";
}

CanvasRect canvas_area(const CanvasView& v) {
  const std::int64_t a = std::int64_t{v.client_width} - v.strips.reserved_right - v.strips.left;
  return {v.strips.left, 0, static_cast<std::int32_t>(std::max<std::int64_t>(0, a)), std::max(0, v.client_height)};
}

CanvasRect canvas_clip(const CanvasView& v) {
  const std::int64_t right = std::int64_t{v.client_width} - v.strips.right_panel;
  const std::int64_t w = std::max<std::int64_t>(0, right - v.strips.left);
  return {v.strips.left, 0, static_cast<std::int32_t>(w), std::max(0, v.client_height)};
}

std::int32_t canvas_axis_offset(std::int32_t area, std::int32_t drawn, std::int32_t pan) {
  const std::int64_t f = std::int64_t{area} - drawn;
  if (f >= 0) return static_cast<std::int32_t>(f / 2);
  // Division truncates toward zero; the sum is taken in 64 bits so a large pan cannot overflow.
  const std::int64_t x = std::clamp<std::int64_t>(f / 2 + pan, f, 0);
  return static_cast<std::int32_t>(x);
}

namespace {

// The drawn size of the picture in an area, as painting computes it.
std::pair<std::int64_t, std::int64_t> drawn_size(const CanvasView& v, const CanvasRect& area) {
  const std::int64_t pw = v.picture_width, ph = v.picture_height;
  if (v.zoom > 0) return {v.zoom * pw / 100, v.zoom * ph / 100};
  const std::int64_t aw = area.width, ah = area.height;
  if (ah * pw < aw * ph) return {ah * pw / ph, ah};
  return {aw, aw * ph / pw};
}

std::int32_t clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

std::optional<PicturePlacement> canvas_placement(const CanvasView& v, bool has_picture, std::size_t pixel_count) {
  const CanvasRect area = canvas_area(v);
  if (!has_picture || v.picture_width == 0 || v.picture_height == 0 ||
      pixel_count != std::size_t{v.picture_width} * v.picture_height || area.width == 0 || area.height == 0) {
    return std::nullopt;
  }
  const auto [dw, dh] = drawn_size(v, area);
  const std::int32_t x = canvas_axis_offset(area.width, clamp32(dw), v.pan_x);
  const std::int32_t y = canvas_axis_offset(area.height, clamp32(dh), v.pan_y);
  return PicturePlacement{{area.x + x, y, clamp32(dw), clamp32(dh)},
                          dw < v.picture_width || dh < v.picture_height};
}

std::pair<std::int32_t, std::int32_t> canvas_pan_by(const CanvasView& v, std::int32_t dx, std::int32_t dy) {
  const CanvasRect area = canvas_area(v);
  if (v.zoom <= 0 || v.picture_width == 0 || v.picture_height == 0) return {v.pan_x, v.pan_y};
  const auto [dw, dh] = drawn_size(v, area);
  const auto axis = [](std::int32_t a, std::int64_t drawn, std::int32_t pan, std::int32_t d) {
    const std::int64_t f = std::int64_t{a} - drawn;
    const std::int64_t now = canvas_axis_offset(a, clamp32(drawn), pan);
    return clamp32(now + d - f / 2);
  };
  return {axis(area.width, dw, v.pan_x, dx), axis(area.height, dh, v.pan_y, dy)};
}

std::optional<PicturePoint> canvas_point(const CanvasView& v, const PicturePlacement& placed, std::int32_t x,
                                         std::int32_t y) {
  const CanvasRect clip = canvas_clip(v);
  if (x < clip.x || x >= std::int64_t{clip.x} + clip.width || y < 0 || y >= clip.height) return std::nullopt;
  const double px = double(x) - placed.rect.x;
  const double py = double(y) - placed.rect.y;
  if (px < 0 || py < 0 || px >= placed.rect.width || py >= placed.rect.height) return std::nullopt;
  const auto frac = [](double p, std::int32_t len) { return len < 2 ? 0.0 : std::min(1.0, p / double(len - 1)); };
  return PicturePoint{frac(px, placed.rect.width), frac(py, placed.rect.height)};
}

CanvasRect relay_badge_rect(std::int32_t client_width, std::int32_t right_panel, std::int32_t dpi) {
  const std::int32_t right = client_width - right_panel - dpi_scale(10, dpi);
  const std::int32_t left = right - (4 * dpi + 3) / 6;
  const std::int32_t c = dpi_scale(21, dpi);
  const std::int32_t h = dpi_scale(11, dpi);
  return {left, c - h, right - left, 2 * h};
}

bool relay_badge_hovered(const CanvasRect& badge, std::int32_t dpi, std::int32_t x, std::int32_t y) {
  const std::int32_t m = dpi_scale(10, dpi);
  return y <= badge.y + badge.height + m && x >= badge.x - m;
}

CanvasSize viewer_min_size(std::int32_t dpi) { return {dpi_scale(404, dpi), dpi_scale(400, dpi)}; }

double slide_fraction(double from, double to, double elapsed_s) {
  const double p = std::clamp(elapsed_s / kSlideSeconds, 0.0, 1.0);
  const double k = 1.0 - p;
  return to + (from - to) * k * k * k;
}

}  // namespace tir
