// The remote input events an agent sends on the control channel, as typed values: one type per
// event kind, the reader that checks a received message and turns it into one, the replies the
// injector gives, and the mapping from the event's fractions to a pixel of the display.
//
// Both the session (customer side) and the desktop worker (console session) read events here and
// hand them to the same injector, so every rule about an event's members lives in this module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/screen_geometry.h"

namespace tir {

// A point as fractions of the viewed display: x = 0 is the left column and 1 the right column,
// y likewise from top to bottom. Both are within 0..1.
struct NormalizedPoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const NormalizedPoint&, const NormalizedPoint&) = default;
};

enum class MouseButton : std::uint8_t { Left, Right };

// A key as the protocol names it, by its Windows virtual-key number (the injector of each system
// maps these numbers to its own keys).
using KeyCode = std::uint16_t;

// The navigation keys (Page Up/Down, End, Home, the arrows, Delete) are "extended" keys.
bool key_is_extended(KeyCode code) noexcept;

// Modifier keys of a chord, pressed in the order Ctrl, Shift, Alt and released in reverse.
inline constexpr KeyCode kCtrlKey = 17;
inline constexpr KeyCode kShiftKey = 16;
inline constexpr KeyCode kAltKey = 18;

// Move the pointer; no button is held.
struct MoveEvent {
  NormalizedPoint at;
  friend bool operator==(const MoveEvent&, const MoveEvent&) = default;
};
// Move the pointer while the button of the last press stays held.
struct DragEvent {
  NormalizedPoint at;
  friend bool operator==(const DragEvent&, const DragEvent&) = default;
};
// Move the pointer there and press the button; it stays held.
struct DownEvent {
  MouseButton button = MouseButton::Left;
  NormalizedPoint at;
  friend bool operator==(const DownEvent&, const DownEvent&) = default;
};
// Release the held button wherever the pointer is.
struct UpEvent {
  friend bool operator==(const UpEvent&, const UpEvent&) = default;
};
// Move the pointer there, press and release the button at once.
struct ClickEvent {
  MouseButton button = MouseButton::Left;
  NormalizedPoint at;
  friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};
// Move the pointer there and turn the vertical wheel by `delta` (120 per notch, positive away
// from the user), already clamped to -1200..1200.
struct WheelEvent {
  NormalizedPoint at;
  std::int32_t delta = 0;
  friend bool operator==(const WheelEvent&, const WheelEvent&) = default;
};
// Press and release one named key. `name` is the key's name as received (the reply echoes it).
struct KeyEvent {
  KeyCode code = 0;
  std::string name;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};
// Press the modifiers, press and release the key, release the modifiers. At least one modifier
// is set. `name` is the key's name as received ("c" and "C" are the same key).
struct ChordEvent {
  KeyCode code = 0;
  std::string name;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  friend bool operator==(const ChordEvent&, const ChordEvent&) = default;
};
// Type one character: one Unicode scalar value that is not a control character.
struct TextEvent {
  char32_t character = 0;
  friend bool operator==(const TextEvent&, const TextEvent&) = default;
};

using InputEvent =
    std::variant<MoveEvent, DragEvent, DownEvent, UpEvent, ClickEvent, WheelEvent, KeyEvent, ChordEvent, TextEvent>;

// The event's "type" name on the wire ("move", "drag", ...).
std::string_view input_event_type(const InputEvent& event) noexcept;

// Reads one received event message. None when the message is not an object, its "type" is not
// one of the nine event kinds, or a member the kind needs is missing, of the wrong JSON type, out
// of range or an unknown key name; such an event is dropped without a reply. The envelope
// ("epoch", "frame", "syncedPaste") is the admission's business and is not read here.
std::optional<InputEvent> parse_input_event(const nlohmann::json& message);

// The injector acted at this virtual-screen pixel ("down", "drag", "wheel", "click", and "move"
// where the injector answers it).
struct AppliedAt {
  ScreenPoint point;
  friend bool operator==(const AppliedAt&, const AppliedAt&) = default;
};
// The injector pressed this key: the event's key name, or "text" for a typed character.
struct AppliedKey {
  std::string key;
  friend bool operator==(const AppliedKey&, const AppliedKey&) = default;
};
// The held button was released ("up").
struct Released {
  friend bool operator==(const Released&, const Released&) = default;
};

using InputReply = std::variant<AppliedAt, AppliedKey, Released>;

// The reply as the message sent back to the agent: {"type":"applied","x":..,"y":..},
// {"type":"applied","key":..} or {"type":"released"}.
std::string input_reply_text(const InputReply& reply);

// The pixel (round(x × (width − 1)), round(y × (height − 1))) inside a width × height display,
// rounding halves away from zero; none unless x and y are within 0..1 and the display has a
// positive size.
std::optional<ScreenPoint> input_normalized_to_pixel(double x, double y, std::int32_t width,
                                                     std::int32_t height) noexcept;

// The virtual-screen pixel of a normalized point on `display` (its corner plus the pixel inside
// it, saturated to the 32-bit range); none where input_normalized_to_pixel gives none.
std::optional<ScreenPoint> input_point_on(const ScreenRect& display, NormalizedPoint at) noexcept;

}  // namespace tir
