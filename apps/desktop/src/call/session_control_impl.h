// Session control behind the interface the session driver and loop use: `call_state_new` as a
// factory, the steps, `call_close` and the snapshot that the loop and the status rows read.
#pragma once

#include <memory>

#include "call/call_state.h"
#include "signaling/session_control.h"

namespace tir {

// The call-state factory handed to the session driver (SessionEnv::call_state_new).
CallStateFactory make_call_state_factory(CallEnv env);

// The SessionControl of an existing call state (tests drive the steps through it).
std::unique_ptr<SessionControl> make_session_control(std::unique_ptr<CallState> call);

// The call state behind a SessionControl made here (null for any other implementation).
CallState* call_state_of(SessionControl& control);

// The snapshot of a call state: what the session loop and the status rows read between steps.
CallSnapshot call_snapshot(const CallState& call);

// `call_handle_event`: the call's own events (description outcomes, profile-job failures) here,
// everything else through the call-event handler.
Task<Result<bool>> call_handle_event(CallState& call, CallEvent event);

// `call_close`: the end of a call (see the implementation for the order of its steps).
Task<void> call_close(CallState& call);

// The host media step as far as it exists: pending password challenges expire after 30 s.
Task<Status> host_media_step(CallState& call);

}  // namespace tir
