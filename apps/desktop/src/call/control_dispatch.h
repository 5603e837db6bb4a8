// `control_channel_dispatch`: the handler of every text message received on a participant's
// control channel ("input-v1"), for both roles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/task.h"
#include "call/control_state.h"

namespace tir {

struct CallState;
struct Participant;

inline constexpr std::string_view kCustomerAllowedControlText = "고객이 원격 제어를 허용했습니다.";
inline constexpr std::string_view kCustomerDeniedControlText = "고객이 제어 요청을 거절했습니다.";
inline constexpr std::string_view kControlGrantedLine = "원격 제어 허용됨";

// Handles one parsed control message of `peer_id`. An error (a grant without a question or for
// "support-pass" failed, or the console input route failed) ends the call.
Task<Status> control_channel_dispatch(CallState& call, const std::string& peer_id, const nlohmann::json& msg);

// Customer side: the viewer's picture is still (the "quiet" of a pong).
bool pong_quiet(const CallState& call, const Participant& viewer);

// "support-pass" may hand control from `sender` to `to`.
bool support_pass_allowed(const CallState& call, const std::string& sender, const std::string& to,
                          std::optional<std::uint64_t> message_epoch);

// Reads a "monitors" message as a display list; none when it does not read.
std::optional<DisplayList> read_display_list(const nlohmann::json& msg);

// Copies the paused flag into every participant's shared record (`participants_set_paused`).
void participants_set_paused(CallState& call);

}  // namespace tir
