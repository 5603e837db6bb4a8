// The viewer's framebuffer window as the viewer thread sees it: a top-level window that shows a
// 32-bit picture letterboxed into its client area, carries menus, and records the agent's mouse
// and keyboard as compact input records. The window itself lives on the GUI thread; everything
// here is safe to call from the viewer thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tir {

// One thing the agent did over the window, in client coordinates. Keys carry Windows
// virtual-key numbers (the protocol's key names follow them), characters one Unicode scalar.
struct ViewerInputRecord {
  enum class Kind : std::uint8_t { Wheel, Move, Down, Up, Cancel, Key, Char };
  Kind kind = Kind::Cancel;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t delta = 0;  // wheel, in wheel units (120 per notch)
  bool right = false;      // down, up
  std::uint16_t vk = 0;    // key
  bool ctrl = false, alt = false, shift = false;  // key: the modifiers at the press
  char32_t ch = 0;         // char

  static ViewerInputRecord wheel(std::int32_t delta, std::int32_t x, std::int32_t y) {
    return {.kind = Kind::Wheel, .x = x, .y = y, .delta = delta};
  }
  static ViewerInputRecord move(std::int32_t x, std::int32_t y) { return {.kind = Kind::Move, .x = x, .y = y}; }
  static ViewerInputRecord down(bool right, std::int32_t x, std::int32_t y) {
    return {.kind = Kind::Down, .x = x, .y = y, .right = right};
  }
  static ViewerInputRecord up(bool right, std::int32_t x, std::int32_t y) {
    return {.kind = Kind::Up, .x = x, .y = y, .right = right};
  }
  static ViewerInputRecord cancel() { return {}; }
  static ViewerInputRecord key(std::uint16_t vk, bool ctrl, bool alt, bool shift) {
    return {.kind = Kind::Key, .vk = vk, .ctrl = ctrl, .alt = alt, .shift = shift};
  }
  static ViewerInputRecord character(char32_t c) { return {.kind = Kind::Char, .ch = c}; }
  friend bool operator==(const ViewerInputRecord&, const ViewerInputRecord&) = default;
};

inline constexpr std::size_t kViewerInputQueueLimit = 4096;
inline constexpr std::int32_t kWheelRecordLimit = 1200;

// The input queue between the window (which pushes) and the viewer thread (which drains).
// Consecutive moves collapse into the last one; wheel turns at one point with the same sign add
// up to at most 1200; a queue that would grow past 4096 records becomes a single cancel.
class ViewerInputQueue {
 public:
  // Appends with merging; calls the wake-up (outside the lock) after every push.
  void push(const ViewerInputRecord& record);
  void clear();
  std::vector<ViewerInputRecord> take_all();
  void set_wake(std::function<void()> wake);

 private:
  std::mutex mu_;
  std::vector<ViewerInputRecord> records_;
  std::function<void()> wake_;
};

// Wakes the viewer thread: a frame arrived, a record was pushed, a menu was chosen.
class ViewerWakeup {
 public:
  void notify();
  // Waits until notified since the last wait, or `limit` passed.
  void wait_for(std::chrono::nanoseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// Where a picture of pw × ph lands when letterboxed into a client area of cw × ch.
struct Letterbox {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
};
// None when the picture or the client area is empty or the picture would be narrower or lower
// than 2 pixels.
std::optional<Letterbox> letterbox(std::uint32_t pw, std::uint32_t ph, std::uint32_t cw, std::uint32_t ch);

// A point of the client area as fractions of the picture (0..1), none outside the picture.
struct PicturePoint {
  double x = 0.0, y = 0.0;
  friend bool operator==(const PicturePoint&, const PicturePoint&) = default;
};
std::optional<PicturePoint> letterbox_point(const Letterbox& box, std::int32_t x, std::int32_t y);

struct ViewerMenuItem {
  std::string label;
  int id = 0;
  bool checked = false;
  friend bool operator==(const ViewerMenuItem&, const ViewerMenuItem&) = default;
};
struct ViewerMenu {
  std::string title;
  std::vector<ViewerMenuItem> items;
  friend bool operator==(const ViewerMenu&, const ViewerMenu&) = default;
};

inline constexpr std::size_t kViewerCommandLimit = 32;

// What the GUI thread last published about the window.
struct ViewerWindowFacts {
  bool open = true;
  bool minimised = false;
  bool active = true;  // the active window and focused
  std::uint32_t client_width = 0;
  std::uint32_t client_height = 0;
};

class ViewerWindow {
 public:
  virtual ~ViewerWindow() = default;

  // Shows the window with `title` and a client area of width × height (the first session).
  virtual void open(std::string title, std::uint32_t width, std::uint32_t height) = 0;
  // Hides and releases the window (the viewer ended).
  virtual void close() = 0;
  virtual ViewerWindowFacts facts() const = 0;
  virtual void set_title(std::string title) = 0;
  // Shows `pixels` (0RGB, rows of `width` pixels from the top) letterboxed and scaled into the
  // client area. The latest picture wins; the call does not wait for the painting.
  virtual void show_picture(std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> pixels) = 0;
  // The top byte the window wants in the pixels of show_shared_picture (0, or 0xFF000000 for a
  // window whose format takes it as opaque).
  virtual std::uint32_t picture_top_bits() const { return 0; }
  // Shows a picture as show_picture does, but without a copy where the window can: it keeps a
  // reference to the pixels (which carry picture_top_bits() in their top byte) while it paints
  // them. The caller writes that buffer again only once nobody else holds it.
  virtual void show_shared_picture(std::uint32_t width, std::uint32_t height,
                                   std::shared_ptr<const std::vector<std::uint32_t>> pixels) {
    show_picture(width, height, *pixels);
  }
  // Replaces the window's menu bar (empty: no menus).
  virtual void set_menus(std::vector<ViewerMenu> menus) = 0;
  // The oldest menu choice not yet taken (at most 32 wait; further choices are dropped).
  virtual std::optional<int> take_command() = 0;
  virtual ViewerInputQueue& input() = 0;
  // Called on every push, menu choice and window change (from the GUI thread).
  virtual void set_wake(std::function<void()> wake) = 0;
  // A client point as fractions of a picture of width × height as the window shows it; none
  // outside the picture. The plain window letterboxes the picture into its client area.
  virtual std::optional<PicturePoint> picture_point(std::uint32_t width, std::uint32_t height, std::int32_t x,
                                                    std::int32_t y) const {
    const ViewerWindowFacts f = facts();
    auto box = letterbox(width, height, f.client_width, f.client_height);
    if (!box) return std::nullopt;
    return letterbox_point(*box, x, y);
  }
};

}  // namespace tir
