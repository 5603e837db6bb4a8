// The input injector: applies an agent's typed input event (platform/input_event.h) to one
// display of this PC and keeps the one piece of state remote input has, the mouse button it
// holds pressed. The held button is process-wide, so every path that must let go of a press
// (revoke, a new holder, a monitor change, a local dialog, the end of a session) can release it.
//
// The session's platform set (platform/platform_set.h) chooses the injector: the desktop's
// (`x11_input_injector`), or in the fixture environment the validate-only one, which keeps the
// same held button and gives the same replies but touches no display.
//
// Every decision (is the display still the captured one, is the target protected, which reply)
// is taken at once on the caller's thread; only the output itself (pointer, buttons, wheel, keys,
// text, releases) goes to the desktop, which may queue it, so the caller never waits on injection.
// A desktop with too much output waiting refuses more (never a button release): the event ends
// there without a reply, as any event that cannot be applied does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/input_event.h"
#include "platform/monitor.h"

namespace tir {

class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Applies one event on `display` (its rectangle on the virtual screen). The reply to send back
  // to the agent, or none when the event had no effect or needs no answer. Never blocks, never
  // fails.
  virtual std::optional<InputReply> apply(const InputEvent& event, const Monitor& display) = 0;
  // Releases the held button (the held value is swapped with none). True when a button was held.
  virtual bool release_held_button() = 0;
  // The display is still the one being captured (same id, size, position and primary flag).
  virtual bool monitor_unchanged(const Monitor& display) = 0;
};

// An injector that applies nothing: every event is refused (no reply), no button is held.
std::shared_ptr<InputInjector> unavailable_input_injector();

// ---- what the injector asks of a desktop ----

// Put the pointer on this virtual-screen pixel.
struct PointerTo {
  ScreenPoint at;
  friend bool operator==(const PointerTo&, const PointerTo&) = default;
};
// Press (`down`) or release one button where the pointer is.
struct ButtonAction {
  MouseButton button = MouseButton::Left;
  bool down = true;
  friend bool operator==(const ButtonAction&, const ButtonAction&) = default;
};
// Press and release one button where the pointer is.
struct ClickAction {
  MouseButton button = MouseButton::Left;
  friend bool operator==(const ClickAction&, const ClickAction&) = default;
};
// Turn the vertical wheel by whole notches, positive away from the user.
struct WheelAction {
  std::int32_t notches = 0;
  friend bool operator==(const WheelAction&, const WheelAction&) = default;
};
// Press the modifiers in order, press and release the key, release the modifiers in reverse
// order. Keys by their protocol code (platform/input_event.h).
struct KeyAction {
  std::vector<KeyCode> modifiers;
  KeyCode key = 0;
  friend bool operator==(const KeyAction&, const KeyAction&) = default;
};
// Type one character.
struct TextAction {
  char32_t character = 0;
  friend bool operator==(const TextAction&, const TextAction&) = default;
};

using InputAction = std::variant<PointerTo, ButtonAction, ClickAction, WheelAction, KeyAction, TextAction>;

// The desktop an injector acts on. The questions are answered at once on the caller's thread;
// `send` hands output over in order and returns without waiting for it to happen.
class InputDesktop {
 public:
  virtual ~InputDesktop() = default;

  // The display is still the one being captured.
  virtual bool monitor_unchanged(const Monitor& display) = 0;
  // The window under this virtual-screen pixel must not receive remote input (a window of this
  // program, of another instance of it, or a terminal). No window there: false.
  virtual bool protected_at(ScreenPoint point) = 0;
  // The same for the window that has the keyboard.
  virtual bool foreground_protected() = 0;
  // Queues output; actions happen in the order sent. False when the desktop refused the action
  // because too much output is waiting already (a button release is never refused).
  virtual bool send(InputAction action) = 0;
};

// The output a desktop holds until it has performed it, in order and within a bound: an agent
// that sends events faster than they can be typed out is refused rather than making this process
// hold them and type them long after. Past the limit a new action is refused, except a button
// release, which always joins the queue so that no button stays pressed. The first refusal of an
// overflow is written as one warning (never with what was refused); the overflow ends once the
// consumer has emptied the queue. Not locked: the owner guards it.
class InputActionQueue {
 public:
  static constexpr std::size_t kDefaultLimit = 1024;

  explicit InputActionQueue(std::size_t limit = kDefaultLimit) noexcept : limit_(limit) {}

  // Adds `action` at the back; false when it was refused.
  bool push(InputAction action);
  // Takes the oldest action; none when the queue is empty.
  std::optional<InputAction> pop();

  bool empty() const noexcept { return queue_.empty(); }
  std::size_t size() const noexcept { return queue_.size(); }

 private:
  std::size_t limit_;
  std::deque<InputAction> queue_;
  bool refusing_ = false;
};

// The wheel turns by whole notches of 120 units. What is left of an event's turn is carried to
// the next event that turns the same way; an event that turns the other way starts afresh (the
// carried rest is dropped), and a turn of 0 keeps it. So two half-notch turns make one notch,
// and the rest never exceeds 119 units either way.
class WheelNotches {
 public:
  static constexpr std::int32_t kUnitsPerNotch = 120;
  // The notches to turn for `delta` units (already within -1200..1200).
  std::int32_t add(std::int32_t delta) noexcept;
  std::int32_t rest() const noexcept { return rest_; }

 private:
  std::int32_t rest_ = 0;
};

// The injector over a desktop; with no desktop it runs validate-only: it keeps the held button
// and gives the replies of the real one but acts on nothing (the fixture environment).
std::shared_ptr<InputInjector> desktop_input_injector(std::shared_ptr<InputDesktop> desktop);
std::shared_ptr<InputInjector> validate_only_input_injector();

struct X11InputOptions {
  // Characters the keymap lacks are typed through a spare key given the character for a moment.
  // The target reads a key with the keymap it has when it handles the event, so after changing
  // a key the injector waits this long before pressing it, and it takes turns over up to eight
  // spare keys so that a key is changed again only several characters later.
  std::uint32_t remap_wait_ms = 6;
  // Spare keys given characters are emptied again once no text came for this long.
  std::uint32_t restore_after_ms = 250;
};

// The X server's injector (the DISPLAY of the environment): XTest output from one thread of its
// own, in the order of the events; protection by the window's owner (_NET_WM_PID or the
// X-Resource client), its WM_CLASS and the terminals' WM_CLASS names.
std::shared_ptr<InputInjector> x11_input_injector(X11InputOptions options = {});

}  // namespace tir
