// `call_handle_event`: one call event, handled with exclusive use of the call state.
#pragma once

#include "base/error.h"
#include "base/task.h"
#include "signaling/call_event.h"

namespace tir {

struct CallState;

// True continues the call, false ends it normally; an error ends it with that error.
Task<Result<bool>> handle_call_event(CallState& call, CallEvent event);

}  // namespace tir
