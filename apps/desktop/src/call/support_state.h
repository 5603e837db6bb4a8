// One-step support: the agent announces that its viewer shows the picture ("support-ready"); the
// customer grants control to a ready pending requester and sends every ready agent the support
// state ("support-state") whenever it changes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/task.h"

namespace tir {

struct CallState;

inline constexpr std::string_view kControlConnectFailedPrefix = "제어 연결 실패 · ";

// The agents in both `support_ready_peers` and `admitted`, sorted by peer id (bytewise), then by
// display name.
std::vector<std::pair<std::string, std::string>> support_roster(const CallState& call);

// `support_broadcast_state`.
Task<void> support_broadcast_state(CallState& call);

}  // namespace tir
