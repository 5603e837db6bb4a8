#include "signaling/session_loop.h"

#include <stdexcept>
#include <vector>

#include "base/json.h"
#include "base/select.h"

namespace tir {

Task<void> ws_reader_task(std::shared_ptr<WsConnection> conn, Sender<WsEvent> inbox) {
  for (;;) {
    auto ev = co_await conn->read();
    const bool last = std::holds_alternative<WsClosed>(ev) || std::holds_alternative<WsFailed>(ev);
    auto sent = co_await inbox.send(std::move(ev));
    if (!sent || last) co_return;
  }
}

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

class Loop {
 public:
  explicit Loop(SessionLoopInputs& in) : in_(in), call_(*in.call), clock_(*in.clock) {}

  Task<Status> run() {
    bool events_open = true;
    for (;;) {
      update_viewer_status();
      const bool limit_armed = !(in_.no_limit || (in_.host && call_.stable()));
      const bool console_armed = in_.console_check.has_value();
      const bool media_armed = call_.is_host() && (call_.has_participants() || call_.has_monitor_captures() ||
                                                   !call_.host_media_work_empty());
      auto r = co_await next_wake(limit_armed, console_armed, events_open, media_armed);
      switch (r.index()) {
        case 0:
          co_return Status{};
        case 1:
          in_.writer_joined = true;
          co_return std::unexpected(Error::network_lost());
        case 2:
          co_return Status{};
        case 3: {
          auto s = console_check();
          if (!s) co_return s;
          break;
        }
        case 4:
          co_await call_.file_step();
          break;
        case 5: {
          auto s = co_await housekeeping();
          if (!s) co_return s;
          break;
        }
        case 6: {
          auto& ev = std::get<6>(r);
          if (!ev) co_return std::unexpected(Error::network_lost());
          auto outcome = co_await server_event(std::move(*ev));
          if (outcome) co_return std::move(*outcome);
          break;
        }
        case 7: {
          auto& ev = std::get<7>(r);
          if (!ev) {
            // Nobody can send commands any more; waiting on the closed queue would spin.
            events_open = false;
            break;
          }
          auto res = co_await call_.handle_event(std::move(*ev));
          if (!res) co_return std::unexpected(std::move(res.error()));
          if (!*res) co_return Status{};
          break;
        }
        case 8: {
          auto s = co_await call_.host_media_step();
          if (!s) co_return s;
          break;
        }
        default:
          throw std::logic_error("select returned an unknown branch");
      }
    }
  }

 private:
  // The nine branches, in their index order; a disarmed branch never completes. (Built outside
  // the coroutine body: no awaitable temporaries inside the co_await expression.)
  using Wake = SelectResult<Status, JoinResult<void>, void, Clock::TimePoint, void, Clock::TimePoint,
                            std::optional<WsEvent>, std::optional<CallEvent>, Clock::TimePoint>;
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

  // Agent side: the viewer reads whether this agent holds control, and with which epoch.
  void update_viewer_status() {
    auto* watch = call_.viewer_status();
    if (!watch) return;
    const auto& holder = call_.control_holder();
    ViewerStatus next =
        (!holder || call_.paused()) ? ViewerStatus::none() : ViewerStatus::control(call_.control_epoch());
    watch->send_if_modified([&](ViewerStatus& cur) {
      if (cur.kind == ViewerStatus::Kind::Detached || cur == next) return false;
      cur = next;
      return true;
    });
  }

  Status console_check() {
    auto now = clock_.now();
    if (call_.has_console_input() && !call_.agents_empty()) {
      if (whole_seconds_since(in_.console_alive, now) > kConsoleAliveLimitSeconds)
        return std::unexpected(Error::network_lost());
      return signal_try_send(*in_.console_check, type_only("session-check"));
    }
    in_.console_alive = now;
    return {};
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
      auto view = build_participant_status(call_, clock_.now());
      (*in_.status)->watch.send_if_modified([&](session_view& cur) {
        if (cur == view) return false;
        cur = std::move(view);
        return true;
      });
    }
    co_return Status{};
  }

  Task<Status> first_frame_rule() {
    auto now = clock_.now();
    const bool host = call_.is_host();
    auto stats = host ? nullptr : call_.video_stats();
    const bool agent_has_frame = stats && stats->frames_decoded.load() > 0;
    std::vector<std::string> expired;
    auto& watch = call_.first_frame_watch();
    for (auto it = watch.begin(); it != watch.end();) {
      const bool arrived = host ? call_.first_frame_sent(it->first) : agent_has_frame;
      if (arrived) {
        it = watch.erase(it);
        continue;
      }
      if (whole_seconds_since(it->second, now) >= kFirstFrameSeconds) expired.push_back(it->first);
      ++it;
    }
    for (auto& id : expired) {
      if (!host) co_return fail(std::string(kNoFirstFrameText));
      auto sent = signal_try_send(call_.signal_sender(),
                                  nlohmann::json{{"type", "reject"}, {"to", id}, {"reason", "media-timeout"}});
      if (!sent) co_return sent;
      co_await call_.remove_participant(id);
      call_.set_status_text(std::string(kFirstFrameRejectedText));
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
    if (s >= kSilenceLostSeconds) return std::unexpected(Error::network_lost());
    if (l.joined && s >= kHeartbeatAfterSeconds &&
        (!l.heartbeat_sent || whole_seconds_since(*l.heartbeat_sent, now) >= kHeartbeatRepeatSeconds)) {
      ++l.heartbeat_n;
      if (!in_.heartbeat.try_send(nlohmann::json{{"type", "heartbeat"}, {"n", l.heartbeat_n}}))
        return std::unexpected(Error::network_lost());
      l.heartbeat_sent = now;
    }
    call_.set_degraded(s >= kSilenceDegradedSeconds);
    return {};
  }

  // The outcome when the message ends the loop; nullopt to continue.
  Task<std::optional<Status>> server_event(WsEvent ev) {
    if (std::holds_alternative<WsFailed>(ev)) co_return std::unexpected(Error::network_lost());
    if (auto* closed = std::get_if<WsClosed>(&ev)) {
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
    auto parsed = parse_json_strict(text);
    if (!parsed) co_return std::unexpected(std::move(parsed.error()));
    nlohmann::json msg = std::move(*parsed);
    std::string type;
    if (msg.is_object()) {
      auto t = msg.find("type");
      if (t != msg.end() && t->is_string()) type = t->get<std::string>();
    }
    auto now = clock_.now();
    auto& l = in_.liveness;
    if (type == "joined") {
      l.joined = true;
      auto hb = msg.find("heartbeat");
      const bool wants = hb != msg.end() && hb->is_boolean() && hb->get<bool>();
      if (wants && !in_.console_check) {
        l.last_heard = now;
      } else {
        l.last_heard.reset();
      }
    } else if (type == "heartbeat") {
      auto n = msg.find("n");
      if (n != msg.end() && n->is_number_unsigned() && l.heartbeat_sent &&
          n->get<std::uint64_t>() == l.heartbeat_n) {
        l.last_heard = now;
        l.heartbeat_sent.reset();
      }
      co_return Status{};
    } else if (type == "console-alive") {
      in_.console_alive = now;
    }
    auto handled = co_await call_.handle_signal(std::move(msg));
    if (!handled) co_return handled;
    if (*in_.status && call_.host_announced())
      (*in_.status)->watch.send(build_participant_status(call_, clock_.now()));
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
