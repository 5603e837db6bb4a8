// A session run by the session driver on a thread of this test process.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/runtime.h"
#include "call/session_control_impl.h"
#include "processes.h"
#include "signaling/session_driver.h"

namespace tir::test {

// The driver's environment for such a session: the call on `platform` with the runtime's
// blocking pool, its console lines and the driver's standard output collected in `out` and
// `err`, which must outlive the session.
inline SessionEnv in_process_session_env(Runtime& rt, PlatformSet platform, std::string target, Lines& out, Lines& err) {
  CallEnv call_env;
  call_env.platform = std::move(platform);
  call_env.blocking = &rt.blocking_pool();
  call_env.target = std::move(target);
  call_env.console.out = [&out](std::string_view t) { out.add_text(t); };
  call_env.console.err = [&err](std::string_view t) { err.add_text(t); };
  SessionEnv env;
  env.call_state_new = make_call_state_factory(std::move(call_env));
  env.blocking = &rt.blocking_pool();
  env.write_stdout = [&out](std::string_view t) { out.add_text(t); };
  return env;
}

}  // namespace tir::test
