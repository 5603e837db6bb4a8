// The support-mode canvas of the viewer window as pure geometry: where the picture lands between
// the toolbar strip and the tool panel at fit or at a fixed zoom, how a middle-button drag pans
// it, where the relay badge sits, the window's minimum size and the slide animation's curve.
// The window (ui/viewer) paints and routes the mouse with these; nothing here touches a window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/viewer_window.h"

namespace tir {

// Scales a length given at 96 DPI to pixels at `dpi`: (v × dpi + 48) / 96.
constexpr std::int32_t dpi_scale(std::int32_t v, std::int32_t dpi) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(v) * dpi + 48) / 96);
}

// Strip colours (RGB) of the support-mode window.
inline constexpr std::uint32_t kToolbarStripColour = 0x192F56;
inline constexpr std::uint32_t kToolPanelColour = 0xF5F8FD;

// The zoom choices: command id, menu label, zoom percent (0 = fit to the area).
struct ZoomChoice {
  int id;
  std::string_view label;
  std::int32_t zoom;
};
inline constexpr std::array<ZoomChoice, 5> kZoomChoices{{
    {1020, "창에 맞추기", 0},
    {1021, "원본 크기 · 100%", 100},
    {1022, "확대 · 125%", 125},
    {1023, "확대 · 150%", 150},
    {1024, "확대 · 200%", 200},
}};
inline constexpr int kFullScreenCommand = 1025;
inline constexpr std::string_view kFullScreenMenuLabel = "전체 화면 전환 (F11)";
inline constexpr std::string_view kZoomHint = "확대 시 휠 버튼을 누른 채 드래그";

// The zoom of a zoom command, none for any other id.
std::optional<std::int32_t> zoom_for_command(int id);
// The zoom button's text: the zoom's menu label, two spaces and "▾".
std::string zoom_button_text(std::int32_t zoom);

// Strip widths written by the panel layout, in client pixels.
struct CanvasStrips {
  std::int32_t left = 0;            // toolbar strip
  std::int32_t reserved_right = 0;  // panel width the picture must leave free (0: panel floats)
  std::int32_t right_panel = 0;     // panel width painted on the right
  friend bool operator==(const CanvasStrips&, const CanvasStrips&) = default;
};

// What a paint needs: client size, strips, picture size, zoom and pan.
struct CanvasView {
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
  CanvasStrips strips;
  std::uint32_t picture_width = 0;
  std::uint32_t picture_height = 0;
  std::int32_t zoom = 0;
  std::int32_t pan_x = 0;
  std::int32_t pan_y = 0;
};

struct CanvasRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// The picture area: from the left strip, A = max(0, W − reserved right − left) wide, full height.
CanvasRect canvas_area(const CanvasView& v);
// The region painted by the canvas (picture or black): [left, W − right panel) × [0, H).
CanvasRect canvas_clip(const CanvasView& v);

// Where the whole picture is drawn, in client coordinates, and whether it is shrunk (smooth
// scaling) or drawn 1:1 / enlarged (unsmoothed). None when the area is painted black: no
// picture, an empty picture or an empty area. `pixel_count` is the number of pixels held.
struct PicturePlacement {
  CanvasRect rect;
  bool shrink = false;
  friend bool operator==(const PicturePlacement&, const PicturePlacement&) = default;
};
std::optional<PicturePlacement> canvas_placement(const CanvasView& v, bool has_picture, std::size_t pixel_count);

// The picture's offset inside the area along one axis: centred when it fits, else the stored pan
// from the centred position, limited so that the picture always covers the area.
std::int32_t canvas_axis_offset(std::int32_t area, std::int32_t drawn, std::int32_t pan);

// The pan after the cursor moved by (dx, dy) during a middle-button drag: the next paint moves
// the picture by that amount, limited as painting limits it. At fit the pan is unchanged.
std::pair<std::int32_t, std::int32_t> canvas_pan_by(const CanvasView& v, std::int32_t dx, std::int32_t dy);

// A client point as fractions of the picture through the rectangle painted; none outside it or
// outside the visible part of the picture.
std::optional<PicturePoint> canvas_point(const CanvasView& v, const PicturePlacement& placed, std::int32_t x,
                                         std::int32_t y);

// The relay badge's rectangle (drawn while the toolbar is hidden and the link is relayed).
CanvasRect relay_badge_rect(std::int32_t client_width, std::int32_t right_panel, std::int32_t dpi);
// The cursor is over the badge or within its margin (the badge then hides).
bool relay_badge_hovered(const CanvasRect& badge, std::int32_t dpi, std::int32_t x, std::int32_t y);

// The smallest client size the window may be dragged to.
struct CanvasSize {
  std::int32_t width = 0, height = 0;
  friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};
CanvasSize viewer_min_size(std::int32_t dpi);

// The slide animation: a fraction moving from `from` toward `to` (0 or 1) with a cubic ease-out
// over 190 ms; `elapsed_s` seconds since the animation started.
double slide_fraction(double from, double to, double elapsed_s);
inline constexpr double kSlideSeconds = 0.19;

}  // namespace tir
