// The call tick: the periodic reconciling step of the call (every 180 ms): clipboard setting,
// support state, ICE server re-request, clipboard lease, Explorer copy watch, link watch and
// recovery, the agent's connection sample and keepalive ping, and the text-clipboard step.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/task.h"

namespace tir {

struct CallState;

inline constexpr std::chrono::seconds kIceRerequestInterval{20};
// A broken link is built again at most once per this hold-off (strictly more must have passed
// since the last attempt).
inline constexpr std::chrono::seconds kIceRestartHoldOff{12};
inline constexpr std::chrono::seconds kSampleInterval{2};
inline constexpr std::chrono::seconds kDiagnosticsWindow{30};
inline constexpr std::uint64_t kDecodeBusyMicros = 45000;
inline constexpr std::uint64_t kDecodeBusyBacklog = 3;

Task<void> call_tick_step(CallState& call);

}  // namespace tir
