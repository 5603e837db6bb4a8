// Customer side: admission and routing of the agent's input events, screen requests and text
// clipboard messages (only the control holder, only in the current control epoch, only for a
// picture the agent has seen), and the agent's pointer marker.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/task.h"
#include "platform/input_injector.h"
#include "platform/screen_geometry.h"
#include "platform/support_window.h"

namespace tir {

struct CallState;
struct Participant;
struct Monitor;
struct DragState;

inline constexpr std::chrono::seconds kConsoleAckLimit{3};
inline constexpr std::chrono::milliseconds kPointerInterval{120};
inline constexpr std::chrono::milliseconds kInputInteractiveWindow{350};
inline constexpr std::string_view kConsoleMonitorPrefix = "CONSOLE-";
inline constexpr std::string_view kConsoleAckTimeoutText = "deadline elapsed";

// Rule 1 of the frame rule: "frame" is a non-negative integer below 2^32 between the first and
// the last frame sent to this viewer (compared by signed 32-bit difference).
bool frame_in_window(const Participant& viewer, const nlohmann::json& msg);
// The frame rule: rule 1 when "frame" is a non-negative integer; otherwise the viewer has been
// sent a frame and still has its first monitor.
bool frame_rule(const Participant& viewer, const nlohmann::json& msg);

// The console generation a monitor id names ("CONSOLE-" and a decimal number with an optional
// "+"); 0 for any other id.
std::uint64_t console_generation(std::string_view monitor_id);

// The viewer's chosen monitor in the call's list.
const Monitor* viewer_monitor(const CallState& call, const Participant& viewer);
ScreenRect to_rect(const Monitor& m);

// Admission and routing of one message of the types routed here. An error (console route only)
// ends the call.
Task<Status> admit_input(CallState& call, const std::string& peer_id, const nlohmann::json& msg);

// "pointer" from an admitted agent while the call is not paused.
void handle_pointer(CallState& call, const std::string& peer_id, Participant& viewer, const nlohmann::json& msg);

// True when the message acted on the customer's own support window and must not be injected.
bool support_window_pointer(DragState& drag, SupportWindow& window, const nlohmann::json& msg, const Monitor& monitor,
                            InputInjector& injector);

}  // namespace tir
