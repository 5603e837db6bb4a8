// A scriptable screen for capture tests: a desktop picture the test paints, monitors it
// reports as unchanged or not, and a log of every grab.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace tir::testing {

class FakeScreen final : public ScreenCapture {
 public:
  struct Grab {
    bool whole = false;  // a whole-monitor grab (else rows)
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    friend bool operator==(const Grab&, const Grab&) = default;
  };

  // The desktop: `width` × `height` pixels starting at (0, 0).
  FakeScreen(std::uint32_t width, std::uint32_t height) : width_(width), height_(height), desktop_(std::size_t{width} * height) {}

  std::uint32_t& at(std::int32_t x, std::int32_t y) { return desktop_[static_cast<std::size_t>(y) * width_ + x]; }
  void fill(std::uint32_t colour) { std::fill(desktop_.begin(), desktop_.end(), colour); }

  // Scripted answers.
  bool unchanged = true;
  std::string surface_error;  // non-empty: create_surface fails with it
  std::string grab_error;     // non-empty: every grab fails with it

  // Runs at every grab (a test lets time pass during a capture).
  std::function<void()> on_grab;

  std::vector<Grab> grabs;
  int surfaces_made = 0;
  int surfaces_alive = 0;
  int monitor_checks = 0;

  Result<std::unique_ptr<CaptureSurface>> create_surface(std::uint32_t w, std::uint32_t h) override {
    if (!surface_error.empty()) return fail(surface_error);
    ++surfaces_made;
    return std::unique_ptr<CaptureSurface>(new Surface(*this, w, h));
  }
  bool monitor_unchanged(const Monitor&) override {
    ++monitor_checks;
    return unchanged;
  }

 private:
  class Surface final : public CaptureSurface {
   public:
    Surface(FakeScreen& screen, std::uint32_t w, std::uint32_t h) : screen_(screen), w_(w), h_(h), pixels_(std::size_t{w} * h) {
      ++screen_.surfaces_alive;
    }
    ~Surface() override { --screen_.surfaces_alive; }
    std::uint32_t width() const noexcept override { return w_; }
    std::uint32_t height() const noexcept override { return h_; }
    std::span<const std::uint32_t> pixels() const noexcept override { return pixels_; }

    Status grab(const Monitor& m) override {
      screen_.grabs.push_back({true, 0, h_});
      if (screen_.on_grab) screen_.on_grab();
      if (!screen_.grab_error.empty()) return fail(screen_.grab_error);
      // Nearest-neighbour stands in for the area filter.
      for (std::uint32_t y = 0; y < h_; ++y) {
        for (std::uint32_t x = 0; x < w_; ++x) {
          pixels_[std::size_t{y} * w_ + x] =
              screen_.at(m.left + static_cast<std::int32_t>(x * static_cast<std::uint64_t>(m.width) / w_),
                         m.top + static_cast<std::int32_t>(y * static_cast<std::uint64_t>(m.height) / h_));
        }
      }
      return {};
    }
    Status grab_rows(const Monitor& m, std::uint32_t first, std::uint32_t count) override {
      screen_.grabs.push_back({false, first, count});
      if (screen_.on_grab) screen_.on_grab();
      if (!screen_.grab_error.empty()) return fail(screen_.grab_error);
      for (std::uint32_t y = first; y < first + count; ++y) {
        for (std::uint32_t x = 0; x < w_; ++x) {
          pixels_[std::size_t{y} * w_ + x] = screen_.at(m.left + static_cast<std::int32_t>(x), m.top + static_cast<std::int32_t>(y));
        }
      }
      return {};
    }

   private:
    FakeScreen& screen_;
    std::uint32_t w_, h_;
    std::vector<std::uint32_t> pixels_;
  };

  std::uint32_t width_, height_;
  std::vector<std::uint32_t> desktop_;
};

}  // namespace tir::testing
