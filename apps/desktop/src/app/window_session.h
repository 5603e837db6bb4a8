// The sessions of the main window: the runner that the window's session task calls for every
// attempt, built with the program's platform (the desktop's displays, injector, clipboard and the
// window itself as the support window) and the session driver with session control's call state.
#pragma once

#include <memory>

#include "base/runtime.h"
#include "platform/support_window.h"
#include "ui/logic/real_window_driver.h"
#include "ui/logic/session_task.h"

namespace tir {

// The runner of one window session: each attempt turns the window's connect request into a
// launch record (host for the customer, join for the agent) and runs the session driver with the
// window's view as its status publisher. An agent's attempts all feed `viewer`.
SessionRunner window_session_runner(Runtime& runtime, AgentViewerLink viewer, std::shared_ptr<SupportWindow> window);

}  // namespace tir
