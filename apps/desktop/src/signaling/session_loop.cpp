#include "signaling/session_loop.h"

#include <stdexcept>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "base/message.h"
#include "base/select.h"

namespace tir {

namespace {

// A branch that is not armed: waits until the select is decided elsewhere.
template <class T>
Task<T> never() {
  Notify n;
  co_await n.notified();
  throw std::logic_error("a disarmed branch completed");
}

std::uint64_t whole_seconds_since(Clock::TimePoint since, Clock::TimePoint now) {
  return elapsed_ms(since, now) / 1000;
}

bool is_lost_close_code(std::uint16_t code) {
  return code == 1001 || code == 1011 || code == 1012 || code == 1013;
}

nlohmann::json type_only(std::string_view type) { return nlohmann::json{{"type", type}}; }

// The most call events handled one after another without going back to the wake-up sources.
inline constexpr std::size_t kEventRun = 128;

// A piece of a file's data: a binary message on the file channel.
bool is_file_data(const CallEvent& e) {
  const auto* m = std::get_if<ev::ChannelMessage>(&e);
  return m && m->is_files && !m->is_string;
}

class Loop {
 public:
  explicit Loop(SessionLoopInputs& in) : in_(in), call_(*in.call), clock_(*in.clock) {}

  Task<Status> run() {
    bool events_open = true;
    for (;;) {
      const auto snap = call_.snapshot();
      update_viewer_status(snap);
      const bool limit_armed = !(in_.no_limit || (in_.host && snap.stable));
      const bool console_armed = in_.console_check.has_value();
      const bool media_armed = snap.host && snap.media_work;
      auto wake = co_await next_wake(limit_armed, console_armed, events_open, media_armed);
      std::optional<Status> end;
      switch (wake.index()) {
        case kStop:
          end = Status{};
          break;
        case kWriterEnded:
          log_info("session", "the writer ended: the connection is lost");
          in_.writer_joined = true;
          end = std::unexpected(Error::network_lost());
          break;
        case kSessionLimit:
          end = Status{};
          break;
        case kConsoleCheck:
          end = failure_of(console_check());
          break;
        case kFileWake:
          co_await call_.file_step();
          break;
        case kHousekeeping: {
          auto done = co_await housekeeping();
          end = failure_of(std::move(done));
          break;
        }
        case kServerMessage: {
          auto received = std::move(std::get<kServerMessage>(wake));
          end = co_await server_message(std::move(received));
          break;
        }
        case kCallEvent: {
          auto event = std::move(std::get<kCallEvent>(wake));
          bool data = event && is_file_data(*event);
          end = co_await call_event(std::move(event), events_open);
          // A file's data arrives as a run of queued events: after a piece of it, what is queued
          // next is handled at once, in order, up to the queue's capacity, since a new select and
          // snapshot per piece would cost more than handling it. Any other event, or a waiting
          // server message, ends the run, so everything else keeps its turns as before.
          for (std::size_t n = 1; data && !end && n < kEventRun && in_.server->len() == 0; ++n) {
            auto more = in_.events->try_recv();
            if (!more) break;  // empty, or closed: the next select sees the end
            data = is_file_data(*more);
            end = co_await call_event(std::move(*more), events_open);
          }
          break;
        }
        case kMediaTick: {
          auto done = co_await call_.host_media_step();
          end = failure_of(std::move(done));
          break;
        }
        default:
          throw std::logic_error("select returned an unknown branch");
      }
      if (end) co_return std::move(*end);
    }
  }

 private:
  // The loop's wake-up sources, in the order `next_wake` hands them to select.
  enum Branch : std::size_t {
    kStop,           // the stop signal changed
    kWriterEnded,    // the writer ended, for whatever reason
    kSessionLimit,   // the 4-hour limit passed
    kConsoleCheck,   // the 15-second console check is due
    kFileWake,       // session control has file work
    kHousekeeping,   // the 180-ms housekeeping tick
    kServerMessage,  // the next event of the server connection
    kCallEvent,      // the next event of the command channel
    kMediaTick,      // the 10-ms media tick
    kBranchCount
  };
  using Wake = SelectResult<Status, JoinResult<void>, void, Clock::TimePoint, void, Clock::TimePoint,
                            std::optional<WsEvent>, std::optional<CallEvent>, Clock::TimePoint>;
  static_assert(std::variant_size_v<Wake> == kBranchCount);

  // A disarmed branch never completes. (Built outside the coroutine body: no awaitable temporaries
  // inside the co_await expression.)
  Task<Wake> next_wake(bool limit_armed, bool console_armed, bool events_open, bool media_armed) {
    return select(in_.stop->changed(),
                  in_.writer_joined ? never<JoinResult<void>>() : in_.writer->join(),
                  limit_armed ? clock_.sleep_until(in_.session_limit) : never<void>(),
                  console_armed ? in_.console_tick->tick() : never<Clock::TimePoint>(),
                  in_.file_wake.notified(),
                  in_.housekeeping->tick(),
                  in_.server->recv(),
                  events_open ? in_.events->recv() : never<std::optional<CallEvent>>(),
                  media_armed ? in_.media_tick->tick() : never<Clock::TimePoint>());
  }

  // The outcome that ends the loop when a step or rule failed; none to continue.
  static std::optional<Status> failure_of(Status s) {
    if (s) return std::nullopt;
    return s;
  }

  // Agent side: the viewer reads whether this agent holds control, and with which epoch.
  void update_viewer_status(const CallSnapshot& snap) {
    auto* watch = in_.viewer_status;
    if (!watch) return;
    ViewerStatus next = (!snap.control_holder || snap.paused) ? ViewerStatus::none()
                                                              : ViewerStatus::control(snap.control_epoch);
    watch->send_if_modified([&](ViewerStatus& cur) {
      if (cur.kind == ViewerStatus::Kind::Detached || cur == next) return false;
      cur = next;
      return true;
    });
  }

  Status console_check() {
    auto now = clock_.now();
    const auto snap = call_.snapshot();
    if (snap.console_input && snap.agents_admitted) {
      if (whole_seconds_since(in_.console_alive, now) > kConsoleAliveLimitSeconds) {
        log_info("session", "the console session stopped answering: the connection is lost");
        return std::unexpected(Error::network_lost());
      }
      return signal_try_send(*in_.console_check, type_only("session-check"));
    }
    in_.console_alive = now;
    return {};
  }

  // A closed command channel disarms its branch: nobody can send commands any more, and waiting
  // on the closed queue would spin.
  Task<std::optional<Status>> call_event(std::optional<CallEvent> ev, bool& events_open) {
    if (!ev) {
      events_open = false;
      co_return std::nullopt;
    }
    auto res = co_await call_.handle_event(std::move(*ev));
    if (!res) co_return std::unexpected(std::move(res.error()));
    if (!*res) co_return Status{};
    co_return std::nullopt;
  }

  Task<Status> housekeeping() {
    co_await call_.file_step();
    co_await call_.tick();
    auto s = co_await first_frame_rule();
    if (!s) co_return s;
    s = liveness();
    if (!s) co_return s;
    if (*in_.status) {
      co_await call_.record_connection_history();
      auto view = build_participant_status(call_.snapshot(), clock_.now());
      (*in_.status)->watch.send_if_modified([&](SessionView& cur) {
        if (cur == view) return false;
        cur = std::move(view);
        return true;
      });
    }
    co_return Status{};
  }

  Task<Status> first_frame_rule() {
    auto now = clock_.now();
    const auto snap = call_.snapshot();
    const bool host = snap.host;
    std::vector<std::string> arrived;
    std::vector<std::string> expired;
    for (const auto& [id, since] : snap.first_frame_watch) {
      const auto* peer = snap.peer(id);
      const bool shown = host ? (peer && peer->first_frame_sent) : snap.picture_received;
      if (shown) {
        arrived.push_back(id);
      } else if (whole_seconds_since(since, now) >= kFirstFrameSeconds) {
        expired.push_back(id);
      }
    }
    if (!arrived.empty()) call_.first_frames_arrived(arrived);
    for (auto& id : expired) {
      if (!host) co_return fail(std::string(kNoFirstFrameText));
      auto sent =
          signal_try_send(in_.signals, nlohmann::json{{"type", "reject"}, {"to", id}, {"reason", "media-timeout"}});
      if (!sent) co_return sent;
      co_await call_.remove_participant(id, std::string(kFirstFrameRejectedText));
    }
    co_return Status{};
  }

  Status liveness() {
    auto now = clock_.now();
    auto& l = in_.liveness;
    if (!l.joined && !l.last_heard) l.last_heard = now;
    if (l.joined && !l.last_heard) {
      call_.set_degraded(false);
      return {};
    }
    const auto s = whole_seconds_since(*l.last_heard, now);
    if (s >= kSilenceLostSeconds) {
      log_info("session", "the server has been silent for ", s, " s: the connection is lost");
      return std::unexpected(Error::network_lost());
    }
    if (l.joined && s >= kHeartbeatAfterSeconds &&
        (!l.heartbeat_sent || whole_seconds_since(*l.heartbeat_sent, now) >= kHeartbeatRepeatSeconds)) {
      ++l.heartbeat_n;
      if (!in_.signals.try_send(nlohmann::json{{"type", "heartbeat"}, {"n", l.heartbeat_n}}))
        return std::unexpected(Error::network_lost());
      l.heartbeat_sent = now;
    }
    call_.set_degraded(s >= kSilenceDegradedSeconds);
    return {};
  }

  // The outcome when the connection's event ends the loop; none to continue. A closed inbox (the
  // reader is gone) is a lost connection.
  Task<std::optional<Status>> server_message(std::optional<WsEvent> received) {
    if (!received) co_return std::unexpected(Error::network_lost());
    auto& ev = *received;
    if (auto* failed = std::get_if<WsFailed>(&ev)) {
      log_info("session", "the connection failed: ", failed->ec.message());
      co_return std::unexpected(Error::network_lost());
    }
    if (auto* closed = std::get_if<WsClosed>(&ev)) {
      log_info("session", "the server closed the connection, code ", closed->code ? int(*closed->code) : 0);
      if (closed->code && is_lost_close_code(*closed->code)) co_return std::unexpected(Error::network_lost());
      co_return Status{};
    }
    auto* text = std::get_if<WsText>(&ev);
    if (!text) co_return std::nullopt;  // binary messages are not part of the signaling
    auto r = co_await select(handle_text(std::move(text->text)), in_.stop->changed());
    if (r.index() == 1) co_return Status{};
    auto& handled = std::get<0>(r);
    if (!handled) co_return std::move(handled);
    co_return std::nullopt;
  }

  Task<Status> handle_text(std::string text) {
    auto parsed = parse_message(text);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    nlohmann::json msg = std::move(*parsed);
    const std::string type(msg_type(msg));
    log_debug("session", "server message ", type.empty() ? "without a type" : type);
    auto now = clock_.now();
    auto& l = in_.liveness;
    if (type == "joined") {
      l.joined = true;
      if (msg_true(msg, "heartbeat") && !in_.console_check) {
        l.last_heard = now;
      } else {
        l.last_heard.reset();
      }
    } else if (type == "heartbeat") {
      const auto n = msg_u64(msg, "n");
      if (n && l.heartbeat_sent && *n == l.heartbeat_n) {
        l.last_heard = now;
        l.heartbeat_sent.reset();
      }
      co_return Status{};
    } else if (type == "console-alive") {
      in_.console_alive = now;
    }
    auto handled = co_await call_.handle_signal(std::move(msg));
    if (!handled) co_return handled;
    if (*in_.status) {
      auto snap = call_.snapshot();
      if (snap.host_announced) (*in_.status)->watch.send(build_participant_status(snap, clock_.now()));
    }
    co_return Status{};
  }

  SessionLoopInputs& in_;
  SessionControl& call_;
  Clock& clock_;
};

}  // namespace

Task<Status> signaling_session_loop(SessionLoopInputs& in) {
  Loop loop(in);
  co_return co_await loop.run();
}

}  // namespace tir
