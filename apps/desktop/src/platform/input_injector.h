// The input injector: applies an agent's typed input event (platform/input_event.h) to one
// display of this PC and keeps the one piece of state remote input has, the mouse button it
// holds pressed. The held button is process-wide, so every path that must let go of a press
// (revoke, a new holder, a monitor change, a local dialog, the end of a session) can release it.
//
// The session's platform set (platform/platform_set.h) chooses the injector: the desktop's, or in
// the fixture environment one that touches no display. Until the screen subsystem brings the
// desktop's injector, `unavailable_input_injector()` stands in for both and refuses every event.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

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
  // The display is still the one being captured.
  virtual bool monitor_unchanged(std::string_view monitor_id) = 0;
};

// An injector that applies nothing: every event is refused (no reply), no button is held.
std::shared_ptr<InputInjector> unavailable_input_injector();

}  // namespace tir
