// The session part of the console modes: kept apart from the launch record so that what only
// builds launch records does not link the session driver and session control.
#include "app/console.h"

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/command_reader.h"
#include "app/platform.h"
#include "base/signaling_url.h"
#include "base/stop_signal.h"
#include "base/queue.h"
#include "signaling/call_event.h"
#include "call/session_control_impl.h"
#include "files/file_services.h"
#include "signaling/session_driver.h"

namespace tir {
namespace {

// The agent's viewer window for a join session. The viewer is not part of this build yet: the
// session runs without a window.
Status start_join_viewer() { return {}; }

// The session itself: the session driver with session control's call state.
Task<Status> run_session(Runtime& runtime, const ConsoleLaunch& launch, StopSignal::Receiver stop,
                         Sender<CallEvent> commands, Receiver<CallEvent>& command_rx) {
  SessionLaunch session;
  session.target = launch.target;
  session.server = launch.server;
  session.role = launch.join ? SessionRole::Join : SessionRole::Host;
  session.fixture = launch.fixture;
  CallEnv call_env;
  call_env.platform = launch.fixture ? fixture_platform() : desktop_platform();
  call_env.blocking = &runtime.blocking_pool();
  call_env.target = launch.target;
  call_env.file_services = make_call_file_services;
  SessionEnv env;
  env.call_state_new = make_call_state_factory(std::move(call_env));
  env.blocking = &runtime.blocking_pool();
  co_return co_await signaling_run_session(std::move(session), std::move(stop), std::nullopt, std::move(commands),
                                           command_rx, nullptr, std::move(env));
}

}  // namespace

Status run_console(Runtime& runtime, ConsoleMode mode, std::span<const std::string> args) {
  ConsoleLaunch launch = console_launch(mode, args, builtin_signaling_url());

  auto [commands, command_rx] = make_queue<CallEvent>(kCommandChannelCapacity);

  // The reader may outlive the session: nobody joins it, and it ends when input ends or
  // when its send fails because the receiving end is gone.
  try {
    std::thread(run_stdin_reader, commands).detach();
  } catch (const std::system_error& e) {
    return fail(Error("cannot start the standard-input reader").with_cause(e.what()));
  }

  auto [stop, stop_rx] = StopSignal::create();

  if (launch.join) {
    if (auto viewer = start_join_viewer(); !viewer) return viewer;
  }

  Status result = runtime.block_on(run_session(runtime, launch, std::move(stop_rx), commands, command_rx));

  // Ending the session: the stop signal's setting end, then the command channel's
  // receiving end, so that a reader still waiting on a full channel is released.
  { auto dropped = std::move(stop); }
  { auto dropped = std::move(command_rx); }
  return result;
}

}  // namespace tir
