#include "viewer/viewer_thread.h"

#include "viewer/viewer_run.h"

namespace tir {

namespace {
using namespace std::chrono_literals;
constexpr auto kSessionWait = 32ms;
}  // namespace

void viewer_thread_main(ViewerThreadStart start, ViewerWindow& window, Clock& clock, LineSink lines) {
  std::string base = viewer_base_title(start.customer_name);
  std::uint64_t title_seen = 0;
  // In support mode the window may have moved the base title on (a new customer name).
  const auto follow_title = [&] {
    if (!start.support) return;
    if (auto newer = start.support->base_title.take_newer(title_seen)) base = std::move(*newer);
  };
  ViewerWakeup wakeup;
  window.set_wake([&wakeup] { wakeup.notify(); });
  bool opened = false;
  bool closed_by_user = false;
  std::optional<Error> error;

  for (;;) {
    std::optional<ViewerStart> session;
    if (!opened) {
      session = start.sessions.blocking_recv();
      if (!session) break;
    } else {
      if (!window.facts().open) {
        closed_by_user = true;
        break;
      }
      auto next = start.sessions.try_recv();
      if (!next) {
        if (next.error() == TryRecvError::Closed) break;
        wakeup.wait_for(kSessionWait);
        continue;
      }
      session = std::move(*next);
    }
    // A session the session side has already dropped is stale.
    if (session->status.is_closed()) continue;
    follow_title();
    if (!opened) {
      if (start.support) {
        window.open(base, kSupportViewerWidth, kSupportViewerHeight);
      } else {
        window.open(base, kConsoleViewerWidth, kConsoleViewerHeight);
      }
      opened = true;
    }
    window.set_title(base + std::string(kViewerConnectingSuffix));

    ViewerSessionIo io;
    io.frames = std::move(session->frames);
    io.first = std::move(session->first);
    io.stats = std::move(session->link);
    io.status = std::move(session->status);
    if (start.displays) io.displays = start.displays();
    auto ran = viewer_run(window, base, std::move(io), start.events, clock, lines, wakeup, start.support);
    if (!ran) {
      error = ran.error();
      break;
    }
    if (!window.facts().open) {
      closed_by_user = true;
      break;
    }
    follow_title();
    window.set_title(base + std::string(kViewerReconnectingSuffix));
    const std::uint32_t navy = kViewerEmptyColour;
    window.show_picture(1, 1, std::span<const std::uint32_t>(&navy, 1));
  }

  window.set_wake(nullptr);
  if (opened) window.close();
  if (closed_by_user) start.viewer_closed.send(true);
  if (error) (void)start.events.blocking_send(CallEvent{ev::ViewerClosed{error->text()}});
}

}  // namespace tir
