// The session driver's environment as the program's sessions run it: session control's call
// state on the given platform set, with the file transfers, the clipboard and the blocking pool.
#pragma once

#include <optional>
#include <string>

#include "base/blocking_pool.h"
#include "base/watch.h"
#include "call/control_state.h"
#include "platform/platform_set.h"
#include "signaling/session_driver.h"

namespace tir {

// `target`: the agent's join target (empty for a customer); `display_list`: where the call
// publishes the customer's monitors for the viewer (none without a viewer).
SessionEnv program_session_env(PlatformSet platform, BlockingPool& blocking, std::string target,
                               std::optional<WatchSender<std::optional<DisplayList>>> display_list);

}  // namespace tir
