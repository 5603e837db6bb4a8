#include "app/window_session.h"

#include <optional>
#include <utility>

#include "app/platform.h"
#include "app/session_env.h"
#include "signaling/session_driver.h"

namespace tir {
namespace {

// The session's launch record from the window's request (consumed).
SessionLaunch launch_of(ConnectRequest& request) {
  SessionLaunch launch;
  launch.role = request.customer ? SessionRole::Host : SessionRole::Join;
  if (!request.customer) launch.target = request.target;
  launch.server = request.server;
  launch.password = std::move(request.password);
  launch.device = std::move(request.device);
  launch.shared_flag = request.shared_flag;
  launch.saved_password = std::move(request.saved_password);
  launch.remember_password = request.save_password;
  return launch;
}

// One attempt. Every input is a parameter of its own, so the coroutine's frame keeps them (a
// capturing lambda coroutine would leave its captures behind once the lambda is gone).
Task<Status> run_window_session(Runtime* runtime, std::shared_ptr<ViewerEventSender> events,
                                std::optional<WatchSender<std::optional<DisplayList>>> display_list,
                                std::shared_ptr<SupportWindow> window, ConnectRequest request,
                                StopSignal::Receiver stop, WatchSender<SessionView> view, Sender<CallEvent> commands,
                                Receiver<CallEvent>& command_rx) {
  SessionLaunch launch = launch_of(request);
  SessionEnv env = program_session_env(desktop_platform(request.customer ? std::move(window) : nullptr),
                                       runtime->blocking_pool(), launch.target, std::move(display_list));
  // Named, not temporaries of the co_await expression: g++ 12 destroys such a temporary twice (here
  // the view's watch, whose shared state would be released early).
  std::optional<StatusPublisher> publisher(StatusPublisher{std::move(view), 1});
  const ViewerEventSender* viewer = events.get();
  Status result = co_await signaling_run_session(std::move(launch), std::move(stop), std::move(publisher),
                                                 std::move(commands), command_rx, viewer, std::move(env));
  co_return result;
}

}  // namespace

SessionRunner window_session_runner(Runtime& runtime, AgentViewerLink viewer, std::shared_ptr<SupportWindow> window) {
  return [runtime = &runtime, viewer = std::move(viewer), window = std::move(window)](
             ConnectRequest request, StopSignal::Receiver stop, WatchSender<SessionView> view,
             Sender<CallEvent> commands, Receiver<CallEvent>& command_rx) -> Task<Status> {
    return run_window_session(runtime, viewer.events, viewer.display_list, window, std::move(request),
                              std::move(stop), std::move(view), std::move(commands), command_rx);
  };
}

}  // namespace tir
