#include "platform/input_injector.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "base/log.h"

namespace tir {
namespace {

// The button remote input holds pressed, for the whole process: 0 when none, else the button
// plus one. Changed only by swap or store, so two releases never send the same up twice.
std::atomic<std::uint8_t> g_held_button{0};

constexpr std::uint8_t held_value(MouseButton b) { return static_cast<std::uint8_t>(static_cast<std::uint8_t>(b) + 1); }

class UnavailableInputInjector final : public InputInjector {
 public:
  std::optional<InputReply> apply(const InputEvent&, const Monitor&) override { return std::nullopt; }
  bool release_held_button() override { return false; }
  bool monitor_unchanged(const Monitor&) override { return false; }
};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction from aggregate initialisation (clang 16).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

class DesktopInputInjector final : public InputInjector {
 public:
  explicit DesktopInputInjector(std::shared_ptr<InputDesktop> desktop) : desktop_(std::move(desktop)) {}

  std::optional<InputReply> apply(const InputEvent& event, const Monitor& display) override {
    if (desktop_ && !desktop_->monitor_unchanged(display)) return std::nullopt;
    const ScreenRect rect{display.left, display.top, display.width, display.height};
    return std::visit(
        Overloaded{
            [&](const UpEvent&) -> std::optional<InputReply> {
              release_held_button();
              return Released{};
            },
            [&](const MoveEvent& e) -> std::optional<InputReply> {
              const auto at = place_pointer(rect, e.at);
              if (!at) return std::nullopt;
              // On a desktop the move is all; only the validate-only mode answers it.
              if (desktop_) return std::nullopt;
              return AppliedAt{*at};
            },
            [&](const DragEvent& e) -> std::optional<InputReply> {
              // A drag needs the button of the last press still held.
              if (!input_point_on(rect, e.at) || g_held_button.load() == 0) return std::nullopt;
              const auto at = place_pointer(rect, e.at);
              if (!at) return std::nullopt;
              return AppliedAt{*at};
            },
            [&](const DownEvent& e) -> std::optional<InputReply> {
              const auto at = place_pointer(rect, e.at);
              if (!at) return std::nullopt;
              release_held_button();
              const std::uint8_t held = held_value(e.button);
              g_held_button.store(held);
              if (desktop_ && !desktop_->send(ButtonAction{e.button, true})) {
                // Nothing was pressed: the button is not held, so no release follows for it
                // (unless a release took it meanwhile, whose up is harmless).
                std::uint8_t expected = held;
                g_held_button.compare_exchange_strong(expected, 0);
                return std::nullopt;
              }
              return AppliedAt{*at};
            },
            [&](const WheelEvent& e) -> std::optional<InputReply> {
              // The turn was read (and clamped) with the event, so a bad one never moves the
              // pointer.
              const auto at = place_pointer(rect, e.at);
              if (!at) return std::nullopt;
              if (desktop_) {
                std::int32_t notches = 0;
                {
                  std::lock_guard lock(wheel_mu_);
                  notches = wheel_.add(e.delta);
                }
                if (notches != 0 && !desktop_->send(WheelAction{notches})) return std::nullopt;
              }
              return AppliedAt{*at};
            },
            [&](const ClickEvent& e) -> std::optional<InputReply> {
              const auto at = input_point_on(rect, e.at);
              if (!at) return std::nullopt;
              if (!desktop_) return AppliedAt{*at};
              // Unlike the pointer events, a click over a protected window leaves a held
              // button as it is: nothing at all happens.
              if (desktop_->protected_at(*at)) return std::nullopt;
              // Without the pointer there the click would land elsewhere.
              if (!desktop_->send(PointerTo{*at})) return std::nullopt;
              if (!desktop_->send(ClickAction{e.button})) return std::nullopt;
              return AppliedAt{*at};
            },
            [&](const KeyEvent& e) -> std::optional<InputReply> {
              if (!desktop_) return AppliedKey{e.name};
              if (desktop_->foreground_protected()) return std::nullopt;
              desktop_->send(KeyAction{{}, e.code});
              return std::nullopt;
            },
            [&](const TextEvent& e) -> std::optional<InputReply> {
              if (!desktop_) return AppliedKey{"text"};
              if (desktop_->foreground_protected()) return std::nullopt;
              desktop_->send(TextAction{e.character});
              return std::nullopt;
            },
            [&](const ChordEvent& e) -> std::optional<InputReply> {
              if (desktop_) {
                if (desktop_->foreground_protected()) return std::nullopt;
                KeyAction keys;
                keys.key = e.code;
                if (e.ctrl) keys.modifiers.push_back(kCtrlKey);
                if (e.shift) keys.modifiers.push_back(kShiftKey);
                if (e.alt) keys.modifiers.push_back(kAltKey);
                if (!desktop_->send(std::move(keys))) return std::nullopt;
              }
              return AppliedKey{e.name};
            },
        },
        event);
  }

  bool release_held_button() override {
    const std::uint8_t held = g_held_button.exchange(0);
    if (held == 0) return false;
    // A release is never refused.
    if (desktop_) desktop_->send(ButtonAction{static_cast<MouseButton>(held - 1), false});
    return true;
  }

  bool monitor_unchanged(const Monitor& display) override { return !desktop_ || desktop_->monitor_unchanged(display); }

 private:
  // The point of a pointer event on the display, with the pointer put there. A point over a
  // protected window lets go of a held button and ends the event; a pointer the desktop refused
  // to move ends it too (what follows would act at the old place).
  std::optional<ScreenPoint> place_pointer(const ScreenRect& rect, NormalizedPoint at) {
    const auto point = input_point_on(rect, at);
    if (!point || !desktop_) return point;
    if (desktop_->protected_at(*point)) {
      release_held_button();
      return std::nullopt;
    }
    if (!desktop_->send(PointerTo{*point})) return std::nullopt;
    return point;
  }

  std::shared_ptr<InputDesktop> desktop_;
  std::mutex wheel_mu_;
  WheelNotches wheel_;
};

}  // namespace

std::int32_t WheelNotches::add(std::int32_t delta) noexcept {
  if ((delta > 0 && rest_ < 0) || (delta < 0 && rest_ > 0)) rest_ = 0;
  const std::int32_t total = rest_ + delta;
  const std::int32_t notches = total / kUnitsPerNotch;  // toward zero
  rest_ = total - notches * kUnitsPerNotch;
  return notches;
}

bool InputActionQueue::push(InputAction action) {
  const auto* button = std::get_if<ButtonAction>(&action);
  if (queue_.size() >= limit_ && !(button && !button->down)) {
    if (!refusing_)
      log_warn("input", limit_, " input actions already wait for the desktop: more input is refused until they are done");
    refusing_ = true;
    return false;
  }
  queue_.push_back(std::move(action));
  return true;
}

std::optional<InputAction> InputActionQueue::pop() {
  if (queue_.empty()) return std::nullopt;
  std::optional<InputAction> front(std::move(queue_.front()));
  queue_.pop_front();
  if (queue_.empty()) refusing_ = false;
  return front;
}

std::shared_ptr<InputInjector> unavailable_input_injector() { return std::make_shared<UnavailableInputInjector>(); }

std::shared_ptr<InputInjector> desktop_input_injector(std::shared_ptr<InputDesktop> desktop) {
  return std::make_shared<DesktopInputInjector>(std::move(desktop));
}

std::shared_ptr<InputInjector> validate_only_input_injector() { return std::make_shared<DesktopInputInjector>(nullptr); }

}  // namespace tir
