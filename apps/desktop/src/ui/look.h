// The window's look as one object the painted controls share (DPI, fonts, current page), the
// screen's DPI, the X11 window class of our windows, and the pointer overlay.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <QPointer>
#include <QWidget>

#include "ui/control_table.h"
#include "ui/fonts.h"

namespace tir {

// What the painted controls of one window read when they paint: the window's DPI and fonts and the
// page it shows. Owned by the window; its controls keep a pointer.
class UiWindowLook {
 public:
  UiWindowLook(QWidget* window, ui_font_set fonts) : window_(window), fonts_(std::move(fonts)) {}

  QWidget* window() const { return window_; }
  int dpi() const { return fonts_.dpi(); }
  const ui_font_set& fonts() const { return fonts_; }
  // The new DPI's fonts; the caller lays the controls out again.
  void set_fonts(ui_font_set fonts);

  std::uint8_t page() const { return page_; }
  // Records the page the window shows and repaints the window (its background card and the
  // sidebar button of the page depend on it).
  void set_page(std::uint8_t page);

 private:
  QPointer<QWidget> window_;
  ui_font_set fonts_;
  std::uint8_t page_ = kNoPage;
};

// The Xft.dpi value of an X resource database text ("Xft.dpi:\t120"), rounded; none when absent
// or not a positive number.
std::optional<int> ui_parse_xft_dpi(std::string_view resources);

// The display's logical DPI: Xft.dpi of the X server's resources, else 96. Qt's own scaling is
// kept off (ui_prepare_qt_scaling), so this is the only scale the window applies.
int ui_screen_dpi();

// Turns Qt's automatic high-DPI scaling off before the QApplication is made: sizes are scaled by
// the window's own rule only.
void ui_prepare_qt_scaling();

// Names the native window of `window` with WM_CLASS `name` (as both instance and class). Made
// before the first show; has no effect off X11.
void ui_set_window_class(QWidget* window, std::string_view name);

inline constexpr std::string_view kMainWindowClass = "Tirnavelo.Main";
inline constexpr std::string_view kInstalledHostWindowClass = "Tirnavelo.InstalledHost";
inline constexpr std::string_view kPointerWindowClass = "Tirnavelo.Pointer";

// The pointer overlay: a ring around a screen point, 2r pixels wide with r = s(21), a 4-pixel
// outline (not scaled), in the highlight colour at alpha 245, on top of everything and never taking
// input or focus.
struct UiPointerRing {
  int radius;
  QRect window;  // screen rectangle of the overlay window
};
UiPointerRing ui_pointer_ring(int x, int y, int dpi);

// The outline's width in pixels.
inline constexpr int kPointerRingWidth = 4;
// How long an overlay stays at least; it goes at the first poll after this.
inline constexpr std::chrono::milliseconds kPointerOverlayLife{2000};

// Shows a new overlay at screen point (x, y) for a window of `dpi`; the caller keeps it and destroys
// it to remove it. nullptr when it cannot be made.
std::unique_ptr<QWidget> ui_show_pointer_overlay(int x, int y, int dpi);

// Whether the overlay shown at `shown_at` is removed at a poll at `now`: two whole seconds past,
// a paused session or no session.
bool ui_pointer_overlay_ends(std::chrono::steady_clock::time_point shown_at,
                             std::chrono::steady_clock::time_point now, bool session_running, bool paused);

}  // namespace tir
