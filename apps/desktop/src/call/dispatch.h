// `call_handle_signal`: one signaling message of the call, handled by its type, then the link
// maintenance.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/task.h"

namespace tir {

struct CallState;

// Handles one message from the server. Messages of another side's type and unknown types are
// ignored. An error ends the session.
Task<Status> call_handle_signal(CallState& call, nlohmann::json message);

}  // namespace tir
