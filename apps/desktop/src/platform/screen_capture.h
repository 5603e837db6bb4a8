// Screen capture: grabs of one monitor's rectangle of the desktop into a picture of 32-bit
// pixels (blue in bits 0-7, green 8-15, red 16-23, the top byte without colour), rows from the
// top without gaps. A surface is made once per capture source and reused; grabs fill it in
// place, so the caller reads the pixels without a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "platform/monitor.h"

namespace tir {

// The display cannot be reached.
inline constexpr std::string_view kCaptureDisplayFailedText = "GetDC failed";
// No picture buffer could be made for the surface.
inline constexpr std::string_view kCaptureSurfaceFailedText = "CreateDIBSection failed";
// A grab failed.
inline constexpr std::string_view kCaptureFailedText = "화면 캡처 실패";

class CaptureSurface {
 public:
  virtual ~CaptureSurface() = default;

  virtual std::uint32_t width() const noexcept = 0;
  virtual std::uint32_t height() const noexcept = 0;
  // width × height pixels.
  virtual std::span<const std::uint32_t> pixels() const noexcept = 0;

  // Grabs the whole monitor. When the surface's size differs from the monitor's, the picture is
  // scaled to the surface with an area (box) filter.
  virtual Status grab(const Monitor& monitor) = 0;
  // Grabs `count` rows of the monitor from row `first` into the same rows of the surface
  // (surface and monitor of the same size only).
  virtual Status grab_rows(const Monitor& monitor, std::uint32_t first, std::uint32_t count) = 0;
};

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;

  // A surface of width × height pixels.
  virtual Result<std::unique_ptr<CaptureSurface>> create_surface(std::uint32_t width, std::uint32_t height) = 0;
  // The display at the monitor's top-left corner is still exactly this monitor (id, size,
  // position and primary flag).
  virtual bool monitor_unchanged(const Monitor& monitor) = 0;
};

struct X11CaptureOptions {
  // Grab through shared memory (XShm) when the server allows it; otherwise, or when false,
  // through plain image requests.
  bool shared_memory = true;
};

// Capture of the X server's root window (the DISPLAY of the environment); monitors are
// rectangles of it. Errors: "GetDC failed" when the display cannot be reached,
// "CreateDIBSection failed" when no surface can be made, "화면 캡처 실패" when a grab fails.
std::shared_ptr<ScreenCapture> x11_screen_capture(X11CaptureOptions options = {});

}  // namespace tir
