#include "ui/logic/session_task.h"

#include <algorithm>
#include <utility>

#include "base/select.h"

namespace tir {

ConnectRequest ConnectRequest::clone() const {
  ConnectRequest c;
  c.target = target;
  c.server = server;
  c.password = password.clone();
  if (device) c.device = device->clone();
  c.shared_flag = shared_flag;
  c.customer = customer;
  c.saved_password = saved_password;
  c.save_password = save_password;
  return c;
}

std::string reconnect_notice(std::string_view text, std::chrono::seconds delay) {
  std::string out(text);
  out += ' ';
  out += std::to_string(delay.count());
  out += kReconnectSuffix;
  return out;
}

bool customer_view_empty(const WatchReceiver<SessionView>& view, bool customer) {
  if (!customer || !view) return false;
  return view.borrow()->participants.empty();
}

namespace {

// How a session's outcome is handled.
enum class Next { Restart, End };

struct Outcome {
  Next next = Next::End;
  std::optional<Error> error;
};

}  // namespace

Task<void> ui_session_task(ConnectRequest request, bool password_access, StopSignal::Receiver stop,
                           WatchSender<SessionView> view, Sender<CallEvent> commands,
                           Receiver<CallEvent> command_rx, SessionTaskIo io) {
  Clock& clock = *io.clock;
  ConnectRequest templ = std::move(request);
  std::chrono::seconds retry_delay = kFirstRetryDelay;
  std::optional<Clock::TimePoint> first_loss;
  std::optional<std::string> last_pc_id;
  std::shared_ptr<const PeerLabel> kept_label;
  std::optional<Error> end_error;
  const bool always_restart = password_access || templ.customer;

  for (;;) {
    if (stop.read()) break;

    // A dialog of this PC still open: the new session starts knowing it.
    if (io.open_dialogs && io.open_dialogs->load() > 0)
      (void)commands.try_send(CallEvent{ev::Command{"local-dialog"}});

    Status ran;
    {
      ConnectRequest copy = templ.clone();
      StopSignal::Receiver session_stop = stop.clone();
      WatchSender<SessionView> session_view = view;
      Sender<CallEvent> session_commands = commands;
      ran = co_await io.run_session(std::move(copy), std::move(session_stop), std::move(session_view),
                                    std::move(session_commands), command_rx);
    }
    std::optional<Error> error;
    if (!ran) error = ran.error();
    const SessionView seen = view.get();
    if (seen.peer_label) kept_label = seen.peer_label;
    if (stop.read()) {
      end_error = error;
      break;
    }
    if (seen.pc_id) last_pc_id = seen.pc_id;

    if (!always_restart) {
      if (error && (error->is(ErrorKind::OperatorUnavailable) || error->is(ErrorKind::PeerRefused))) {
        end_error = error;
        break;
      }
      const bool qualifies =
          (error && error->is(ErrorKind::NetworkLost)) || (first_loss && seen.code.empty() && error);
      if (!qualifies || !last_pc_id) {
        end_error = error;
        break;
      }
      const bool viewing = std::any_of(seen.participants.begin(), seen.participants.end(),
                                       [](const ParticipantView& p) { return p.viewing; });
      if (viewing) first_loss.reset();
      if (!first_loss) first_loss = clock.now();
      if (clock.now() - *first_loss > kRejoinWindow) {
        end_error = error;
        break;
      }
      retry_delay = kRejoinDelay;
      templ.target = *last_pc_id;
    }

    // The reconnect notice: no stale parties or codes while the task waits.
    SessionView waiting;
    waiting.notice = reconnect_notice(error ? std::string_view(error->text()) : kServerDroppedText, retry_delay);
    waiting.peer_label = kept_label;
    waiting.clipboard_off = seen.clipboard_off;
    waiting.paused = seen.paused;
    view.send(std::move(waiting));

    auto woke = co_await select(clock.sleep_for(retry_delay), stop.changed());
    if (woke.index() == 1) {
      end_error.reset();
      break;
    }
    // Clicks made during the wait are not replayed into the next session.
    for (;;) {
      auto dropped = command_rx.try_recv();
      if (!dropped) break;
    }
    retry_delay = std::min<std::chrono::seconds>(retry_delay * 2, kLongestRetryDelay);
  }

  if (password_access && io.mark_desktop_started && stop.read()) {
    auto marked = io.mark_desktop_started();
    if (!marked && !end_error) end_error = marked.error();
  }
  SessionView final_view;
  final_view.notice = end_error ? end_error->text() : std::string(kSupportEndedText);
  final_view.peer_label = kept_label;
  final_view.ended = true;
  view.send(std::move(final_view));
}

}  // namespace tir
