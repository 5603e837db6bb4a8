// The session part of the console modes: kept apart from the launch record so that what only
// builds launch records does not link the session driver and session control.
#include "app/console.h"

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "app/command_reader.h"
#include "app/platform.h"
#include "app/session_env.h"
#include "base/signaling_url.h"
#include "base/stop_signal.h"
#include "base/queue.h"
#include "base/watch.h"
#include "platform/gui_app.h"
#include "platform/viewer_gui.h"
#include "screen/headless_viewer.h"
#include "viewer/viewer_thread.h"
#include "signaling/call_event.h"
#include "signaling/session_driver.h"

namespace tir {
namespace {

// The session itself: the session driver with session control's call state.
Task<Status> run_session(Runtime& runtime, const ConsoleLaunch& launch, StopSignal::Receiver stop,
                         Sender<CallEvent> commands, Receiver<CallEvent>& command_rx,
                         const ViewerEventSender* viewer,
                         std::optional<WatchSender<std::optional<DisplayList>>> display_list = std::nullopt) {
  SessionLaunch session;
  session.target = launch.target;
  session.server = launch.server;
  session.role = launch.join ? SessionRole::Join : SessionRole::Host;
  session.fixture = launch.fixture;
  SessionEnv env = program_session_env(launch.fixture ? fixture_platform() : desktop_platform(),
                                       runtime.blocking_pool(), launch.target, std::move(display_list));
  co_return co_await signaling_run_session(std::move(session), std::move(stop), std::nullopt, std::move(commands),
                                           command_rx, viewer, std::move(env));
}

// A join session with its viewer. With a display the viewer is a window: Qt runs on this (the
// main) thread, the session on the runtime from a thread of its own, and the viewer thread takes
// the session's start messages. Closing the window ends the session as "exit" would. Without a
// display the session's video is decoded without a window.
Status run_join(Runtime& runtime, const ConsoleLaunch& launch, StopSignal::Receiver stop, Sender<CallEvent> commands,
                Receiver<CallEvent>& command_rx) {
  auto [viewer_tx, viewer_rx] = make_queue<ViewerStart>(1);
  Status result;
  if (viewer_display_available()) {
    run_viewer_gui([&](ViewerWindow& window) {
      auto [closed_tx, closed_rx] = make_watch(false);
      WatchSender<std::optional<DisplayList>> list_tx = make_watch<std::optional<DisplayList>>(std::nullopt).first;
      ViewerThreadStart start{std::move(viewer_rx), launch.target, commands, std::move(closed_tx),
                              [list_tx] { return std::optional(list_tx.subscribe()); }};
      std::thread viewer([&window, &commands, start = std::move(start), closed = std::move(closed_rx)]() mutable {
        viewer_thread_main(std::move(start), window, SystemClock::instance(), write_stdout_line);
        if (closed.get()) (void)commands.try_send(CallEvent{ev::Command{"exit"}});
      });
      result = runtime.block_on(
          run_session(runtime, launch, std::move(stop), commands, command_rx, &viewer_tx, list_tx));
      { auto dropped = std::move(viewer_tx); }
      viewer.join();
    });
    return result;
  }
  std::thread headless([rx = std::move(viewer_rx), events = commands]() mutable {
    const std::atomic<bool> never{false};
    while (auto start = rx.blocking_recv()) {
      auto ran = run_headless_viewer(headless_viewer_io(std::move(*start), events, write_stdout_line),
                                     SystemClock::instance(), never);
      if (!ran) {
        (void)events.try_send(CallEvent{ev::ViewerClosed{ran.error().text()}});
        return;
      }
    }
  });
  result = runtime.block_on(run_session(runtime, launch, std::move(stop), commands, command_rx, &viewer_tx));
  { auto dropped = std::move(viewer_tx); }
  headless.join();
  return result;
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

  Status result;
  if (launch.join) {
    result = run_join(runtime, launch, std::move(stop_rx), commands, command_rx);
  } else if (!launch.fixture && gui_display_available()) {
    // The customer's question box is a window of this process's GUI, which runs on this (the
    // main) thread while the session runs from a thread of its own.
    run_gui_with_work([&] {
      result = runtime.block_on(run_session(runtime, launch, std::move(stop_rx), commands, command_rx, nullptr));
    });
  } else {
    result = runtime.block_on(run_session(runtime, launch, std::move(stop_rx), commands, command_rx, nullptr));
  }

  // Ending the session: the stop signal's setting end, then the command channel's
  // receiving end, so that a reader still waiting on a full channel is released.
  { auto dropped = std::move(stop); }
  { auto dropped = std::move(command_rx); }
  return result;
}

}  // namespace tir
