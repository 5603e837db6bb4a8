#include "platform/input_event.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/json.h"
#include "base/message.h"
#include "base/utf8.h"

namespace tir {
namespace {

struct NamedKey {
  std::string_view name;
  KeyCode code;
};

// Keys of "key" events.
constexpr std::array<NamedKey, 16> kKeys{{
    {"Enter", 13},
    {"Backspace", 8},
    {"Tab", 9},
    {"Escape", 27},
    {"Delete", 46},
    {"Home", 36},
    {"End", 35},
    {"PageUp", 33},
    {"PageDown", 34},
    {"ArrowLeft", 37},
    {"ArrowUp", 38},
    {"ArrowRight", 39},
    {"ArrowDown", 40},
    {"F2", 113},
    {"F3", 114},
    {"F5", 116},
}};

// Named keys of "chord" events (besides one letter or digit). The arrows have short names here.
constexpr std::array<NamedKey, 10> kChordKeys{{
    {"Tab", 9},
    {"Enter", 13},
    {"PageUp", 33},
    {"PageDown", 34},
    {"End", 35},
    {"Home", 36},
    {"Left", 37},
    {"Up", 38},
    {"Right", 39},
    {"Down", 40},
}};

// The largest wheel turn of one event, either way (ten notches).
constexpr std::int64_t kWheelLimit = 1200;

template <std::size_t N>
std::optional<KeyCode> find_key(const std::array<NamedKey, N>& table, std::string_view name) {
  for (const auto& k : table)
    if (k.name == name) return k.code;
  return std::nullopt;
}

std::optional<KeyCode> chord_key(std::string_view name) {
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'A' && c <= 'Z') return static_cast<KeyCode>(c);
    if (c >= 'a' && c <= 'z') return static_cast<KeyCode>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return static_cast<KeyCode>(c);
    return std::nullopt;
  }
  return find_key(kChordKeys, name);
}

// "x" and "y": any JSON number (integer or fraction) within 0..1.
std::optional<NormalizedPoint> point_member(const nlohmann::json& msg) {
  const auto* x = msg_member(msg, "x");
  const auto* y = msg_member(msg, "y");
  if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
  const NormalizedPoint p{x->get<double>(), y->get<double>()};
  if (!(p.x >= 0.0 && p.x <= 1.0 && p.y >= 0.0 && p.y <= 1.0)) return std::nullopt;
  return p;
}

// Exactly "right" presses the right button; any other value, or none, the left one.
MouseButton button_member(const nlohmann::json& msg) {
  const auto* b = msg_string(msg, "button");
  return b && *b == "right" ? MouseButton::Right : MouseButton::Left;
}

// "delta": a JSON integer (a fraction or an integer of 2^63 or more is refused), clamped to the
// limit.
std::optional<std::int32_t> delta_member(const nlohmann::json& msg) {
  const auto* d = msg_member(msg, "delta");
  if (!d) return std::nullopt;
  std::int64_t v = 0;
  if (d->is_number_unsigned()) {
    const auto u = d->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    v = static_cast<std::int64_t>(u);
  } else if (d->is_number_integer()) {
    v = d->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(std::clamp(v, -kWheelLimit, kWheelLimit));
}

// The one Unicode scalar value a UTF-8 text holds; none for an empty text, more than one
// character, or bytes that are not well-formed UTF-8.
std::optional<char32_t> single_scalar(std::string_view text) {
  const Utf8Char c = utf8_decode(text);
  if (c.size == 0 || c.size != text.size()) return std::nullopt;
  return c.code_point;
}

bool is_control_character(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::int32_t round_to_i32(double v) noexcept {
  const double r = std::round(v);  // halves away from zero
  if (std::isnan(r)) return 0;
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

std::int32_t saturate(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction from aggregate initialisation (clang 16).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

bool key_is_extended(KeyCode code) noexcept { return (code >= 33 && code <= 40) || code == 46; }

std::string_view input_event_type(const InputEvent& event) noexcept {
  return std::visit(Overloaded{
                        [](const MoveEvent&) -> std::string_view { return "move"; },
                        [](const DragEvent&) -> std::string_view { return "drag"; },
                        [](const DownEvent&) -> std::string_view { return "down"; },
                        [](const UpEvent&) -> std::string_view { return "up"; },
                        [](const ClickEvent&) -> std::string_view { return "click"; },
                        [](const WheelEvent&) -> std::string_view { return "wheel"; },
                        [](const KeyEvent&) -> std::string_view { return "key"; },
                        [](const ChordEvent&) -> std::string_view { return "chord"; },
                        [](const TextEvent&) -> std::string_view { return "text"; },
                    },
                    event);
}

std::optional<InputEvent> parse_input_event(const nlohmann::json& message) {
  if (!message.is_object()) return std::nullopt;
  const std::string* type = msg_string(message, "type");
  if (!type) return std::nullopt;

  if (*type == "up") return UpEvent{};
  if (*type == "move" || *type == "drag" || *type == "down" || *type == "click" || *type == "wheel") {
    const auto at = point_member(message);
    if (!at) return std::nullopt;
    if (*type == "move") return MoveEvent{*at};
    if (*type == "drag") return DragEvent{*at};
    if (*type == "down") return DownEvent{button_member(message), *at};
    if (*type == "click") return ClickEvent{button_member(message), *at};
    const auto delta = delta_member(message);
    if (!delta) return std::nullopt;
    return WheelEvent{*at, *delta};
  }
  if (*type == "key") {
    const std::string* name = msg_string(message, "key");
    if (!name) return std::nullopt;
    const auto code = find_key(kKeys, *name);
    if (!code) return std::nullopt;
    return KeyEvent{*code, *name};
  }
  if (*type == "chord") {
    const std::string* name = msg_string(message, "key");
    if (!name) return std::nullopt;
    const auto code = chord_key(*name);
    if (!code) return std::nullopt;
    ChordEvent chord{*code, *name, msg_true(message, "ctrl"), msg_true(message, "alt"),
                     msg_true(message, "shift")};
    if (!chord.ctrl && !chord.alt && !chord.shift) return std::nullopt;
    return chord;
  }
  if (*type == "text") {
    const std::string* text = msg_string(message, "text");
    if (!text) return std::nullopt;
    const auto c = single_scalar(*text);
    if (!c || is_control_character(*c)) return std::nullopt;
    return TextEvent{*c};
  }
  return std::nullopt;
}

std::string input_reply_text(const InputReply& reply) {
  return std::visit(Overloaded{
                        [](const AppliedAt& a) {
                          return to_json_text(
                              nlohmann::json{{"type", "applied"}, {"x", a.point.x}, {"y", a.point.y}});
                        },
                        [](const AppliedKey& a) {
                          return to_json_text(nlohmann::json{{"type", "applied"}, {"key", a.key}});
                        },
                        [](const Released&) { return std::string(R"({"type":"released"})"); },
                    },
                    reply);
}

std::optional<ScreenPoint> input_normalized_to_pixel(double x, double y, std::int32_t width,
                                                     std::int32_t height) noexcept {
  if (!(x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0)) return std::nullopt;
  if (width <= 0 || height <= 0) return std::nullopt;
  return ScreenPoint{round_to_i32(x * (width - 1)), round_to_i32(y * (height - 1))};
}

std::optional<ScreenPoint> input_point_on(const ScreenRect& display, NormalizedPoint at) noexcept {
  const auto pixel = input_normalized_to_pixel(at.x, at.y, display.width, display.height);
  if (!pixel) return std::nullopt;
  return ScreenPoint{saturate(std::int64_t{display.left} + pixel->x), saturate(std::int64_t{display.top} + pixel->y)};
}

}  // namespace tir
