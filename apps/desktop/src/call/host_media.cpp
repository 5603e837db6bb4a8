#include "call/host_media.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "call/admission.h"
#include "call/call_state.h"
#include "call/control.h"
#include "call/file_step.h"
#include "platform/screen_capture.h"
#include "rtc/feedback.h"

namespace tir {

using namespace media_timing;

namespace {

bool in_future(const std::optional<Clock::TimePoint>& t, Clock::TimePoint now) { return t && *t > now; }

bool connected(const Participant& p) {
  return p.peer && p.peer->connection_state() == PeerConnectionState::Connected;
}

// An agent the customer admitted, with a link.
Participant* active(RemotePeer& rec) { return rec.admitted() && rec.link ? &*rec.link : nullptr; }

const Monitor* find_monitor(const std::vector<Monitor>& list, std::string_view id) {
  for (const Monitor& m : list)
    if (m.id == id) return &m;
  return nullptr;
}

std::uint32_t congestion_level(const Participant& p) {
  VideoSendState* v = p.peer ? p.peer->video() : nullptr;
  return v && v->feedback ? v->feedback->congestion_level.load() : 0;
}

bool congested_by_rtt(const Participant& p, Clock::TimePoint now) {
  VideoSendState* v = p.peer ? p.peer->video() : nullptr;
  return v && in_future(v->viewer_feedback.congested_until, now);
}

std::uint8_t decode_busy(const Participant& p) {
  VideoSendState* v = p.peer ? p.peer->video() : nullptr;
  return v ? v->viewer_feedback.busy_score : 0;
}

bool take_key_frame_request(const Participant& p) {
  VideoSendState* v = p.peer ? p.peer->video() : nullptr;
  return v && v->feedback && v->feedback->key_frame_requested.exchange(false);
}

bool key_frame_requested(const Participant& p) {
  VideoSendState* v = p.peer ? p.peer->video() : nullptr;
  return v && v->feedback && v->feedback->key_frame_requested.load();
}

// A capture that fails for want of a display: the call's environment names no screen.
class NoScreen final : public ScreenCapture {
 public:
  Result<std::unique_ptr<CaptureSurface>> create_surface(std::uint32_t, std::uint32_t) override {
    return fail(std::string(kCaptureDisplayFailedText));
  }
  bool monitor_unchanged(const Monitor&) override { return false; }
};

ScreenCapture& screen_of(CallState& call) {
  static NoScreen none;
  return call.env.platform.screen ? *call.env.platform.screen : none;
}

bool monitor_unchanged(CallState& call, const ScreenSource& s) {
  return call.fixture || screen_of(call).monitor_unchanged(s.monitor);
}

SupportWindowState read_support_window(const CallState& call) {
  const bool waiting = call.any_peer([](const RemotePeer& p) {
    return p.agent.request.has_value() || p.agent.control_request_queued;
  });
  if (waiting || call.local_dialog_open || call.paused) return SupportWindowState::Unusable;
  const auto& w = *call.env.platform.support_window;
  if (!w.visible() || !w.enabled()) return SupportWindowState::Unusable;
  return w.minimized() ? SupportWindowState::Minimized : SupportWindowState::Shown;
}

// The support window's state; a change ends a drag and refreshes every viewer.
void update_support_window(CallState& call) {
  if (!call.env.platform.support_window || call.console_bound || call.fixture) return;
  const SupportWindowState state = read_support_window(call);
  if (state == call.media.support_window) return;
  call.control.drag = DragState{};
  call.media.support_window = state;
  for (auto& [id, rec] : call.peers)
    if (Participant* p = active(rec)) p->refresh = true;
}

// The monitor list of this step, none when it stays as it is. An error ends the step.
Result<std::optional<std::vector<Monitor>>> read_monitor_list(CallState& call, std::uint64_t n) {
  using Out = std::optional<std::vector<Monitor>>;
  if (call.console_bound) {
    if (!call.console_source) return fail(std::string(kConsoleEndedText));
    if (call.console_source->capture_ended()) return fail(Error::network_lost());
    Monitor entry = call.console_source->console_monitor();
    if (entry.width < 2 || entry.height < 2) return fail(Error::network_lost());
    return Out(std::vector<Monitor>{std::move(entry)});
  }
  if (n % kListEverySteps != 0) return Out{};
  if (!call.env.platform.monitors) return Out{};
  auto listed = call.env.platform.monitors();
  if (!listed) return Out{};
  return Out(std::move(*listed));
}

// A changed monitor list: held input released, each viewer's choice repaired, sources of
// vanished or changed displays dropped.
Status apply_monitor_list(CallState& call, std::vector<Monitor> list) {
  if (auto released = release_held_input_for_change(call); !released) return released;
  for (auto& [id, rec] : call.peers) {
    Participant* p = active(rec);
    if (!p) continue;
    const Monitor* old_entry = find_monitor(call.monitors, p->monitor);
    const Monitor* new_entry = find_monitor(list, p->monitor);
    if (new_entry && old_entry && *new_entry == *old_entry) {
      p->refresh = true;
      continue;
    }
    std::string next = new_entry ? p->monitor : list.empty() ? std::string() : list.front().id;
    participant_set_monitor(*p, std::move(next));
  }
  call.monitors = std::move(list);
  prune_monitor_capture_states(call.media.sources, call.monitors);
  return {};
}

struct Request {
  EncoderRequest key;
  std::vector<std::string> viewers;
};

struct ServedCapture {
  ScreenSource* source = nullptr;
};

// One encoded frame to one viewer: stamped, packetised, paced when it is a large key frame, and
// scored for slow writes.
Task<Status> write_frame(CallState& call, Participant& p, const Bytes& frame, Clock::TimePoint t) {
  VideoSendState* v = p.peer ? p.peer->video() : nullptr;
  if (!v) co_return Status{};
  Clock& clock = *call.env.platform.clock;
  if (p.media.last_sample) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t - *p.media.last_sample).count();
    const std::uint64_t ticks = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::max<std::int64_t>(us, 0)) * 90 / 1000);
    v->packetizer.advance_timestamp(static_cast<std::uint32_t>(ticks));
  }
  p.media.last_sample = t;
  auto packets = v->packetizer.packetize(frame);
  if (!packets) co_return fail(packets.error());
  const bool large_key = is_vp8_key_frame(frame) && packets->size() >= kLargeKeyFramePackets;
  const auto began = clock.now();
  for (std::size_t i = 0; i < packets->size(); ++i) {
    if (large_key && i > 0 && i % kPacketsPerPause == 0 && clock.now() - began <= kPacedBurst) {
      co_await clock.sleep_for(kPause);
    }
    if (auto ok = p.peer->write_video_packet((*packets)[i]); !ok) co_return ok;
  }
  const std::uint32_t ts = v->packetizer.timestamp();
  p.last_frame = ts;
  if (!p.first_frame) {
    log_debug("media", "first frame of a picture to ", p.peer_id, ": timestamp ", ts, ", ", packets->size(),
              " packets, key frame ", is_vp8_key_frame(frame));
    p.first_frame = ts;
    p.refresh = true;
  }
  p.first_frame_sent = true;
  p.media.target_changed = false;
  const auto now = clock.now();
  if (now - began > kSlowWrite) {
    if (p.media.slow_writes < 255) ++p.media.slow_writes;
    if (p.media.slow_writes >= kSlowWritesToCongest) v->viewer_feedback.congested_until = now + kSlowWriteCongestion;
  } else if (p.media.slow_writes > 0) {
    --p.media.slow_writes;
  }
  co_return Status{};
}

// Sends every due "monitors" message; a failed send stays due.
Task<void> send_monitor_messages(CallState& call) {
  for (auto& [id, rec] : call.peers) {
    Participant* p = active(rec);
    if (!p || !p->refresh || !p->control_channel || !p->control_channel->is_open()) continue;
    if (p->control_channel->send_text(host_monitors_message(call, *p))) p->refresh = false;
  }
  co_return;
}

}  // namespace

bool is_vp8_key_frame(std::span<const std::uint8_t> f) noexcept {
  return f.size() >= 10 && (f[0] & 1) == 0 && f[3] == 0x9d && f[4] == 0x01 && f[5] == 0x2a;
}

ScreenSource* viewer_source(CallState& call, const Participant& viewer) {
  if (!viewer.media.target || viewer.monitor.empty()) return nullptr;
  auto it = call.media.sources.find(EncoderRequest(viewer.monitor, *viewer.media.target));
  return it == call.media.sources.end() ? nullptr : it->second.get();
}

const ScreenSource* viewer_source(const CallState& call, const Participant& viewer) {
  return viewer_source(const_cast<CallState&>(call), viewer);
}

std::string host_monitors_message(const CallState& call, const Participant& p) {
  nlohmann::json items = nlohmann::json::array();
  for (const Monitor& m : call.monitors)
    items.push_back({{"height", m.height}, {"id", m.id}, {"primary", m.primary}, {"width", m.width}});
  nlohmann::json video = nullptr;
  if (const ScreenSource* s = viewer_source(call, p)) {
    video = {{"fps", s->fps}, {"height", s->height}, {"kbps", s->bitrate / 1000}, {"width", s->width}};
  }
  const bool one_step = call.has_view && !call.fixture && !call.console_bound && !call.peer_is_console;
  nlohmann::json support = nullptr;
  if (call.media.support_window != SupportWindowState::Unusable)
    support = call.media.support_window == SupportWindowState::Minimized;
  const bool sharp = p.quality && (*p.quality == QualityMode::Sharp || *p.quality == QualityMode::Original);
  nlohmann::json msg = {
      {"console", call.console_bound},
      {"items", std::move(items)},
      {"oneStep", one_step},
      {"paused", call.paused},
      {"quality", p.quality ? nlohmann::json(std::string(quality_mode_name(*p.quality))) : nlohmann::json(nullptr)},
      {"selected", p.monitor},
      {"sharp", sharp},
      {"since", p.first_frame ? nlohmann::json(*p.first_frame) : nlohmann::json(nullptr)},
      {"supportMinimized", std::move(support)},
      {"tools", true},
      {"type", "monitors"},
      {"video", std::move(video)},
  };
  return to_json_text(msg);
}

void install_media_hooks(CallState& call) {
  call.control.viewer_idle = [](const CallState& c, const Participant& viewer) {
    if (viewer.hidden) return false;
    const ScreenSource* s = viewer_source(c, viewer);
    return s && screen_source_still(*s, c.now());
  };
  call.control.note_input_activity = [](CallState& c, const Participant& viewer, Clock::TimePoint now) {
    if (ScreenSource* s = viewer_source(c, viewer)) screen_note_input_activity(*s, now);
  };
  call.control.drop_captures = [](CallState& c) { c.media.sources.clear(); };
}

Task<Status> host_media_step(CallState& call) {
  call.assert_on_strand();
  if (!call.is_host) co_return Status{};
  // Password challenges that waited too long for a proof.
  if (auto ok = expire_challenges(call); !ok) co_return ok;

  // Without a connected viewer nothing is captured.
  bool any_connected = false;
  for (auto& [id, rec] : call.peers)
    if (rec.link && connected(*rec.link)) any_connected = true;
  if (!any_connected) {
    call.media.sources.clear();
    co_return Status{};
  }

  // The customer's support window as the viewers see it.
  update_support_window(call);

  // The monitor list and each viewer's choice on it.
  const std::uint64_t n = call.media.steps++;
  auto listed = read_monitor_list(call, n);
  if (!listed) co_return fail(listed.error());
  if (*listed && **listed != call.monitors) {
    if (auto ok = apply_monitor_list(call, std::move(**listed)); !ok) co_return ok;
  }

  const auto now = call.now();
  // Visible viewers and which of them are congested.
  std::uint32_t visible = 0;
  std::uint32_t congested_visible = 0;
  bool holder_congested = false;
  for (auto& [id, rec] : call.peers) {
    Participant* p = active(rec);
    if (!p || !connected(*p) || p->hidden) continue;
    ++visible;
    if (congestion_level(*p) != 0 || congested_by_rtt(*p, now)) {
      ++congested_visible;
      if (call.control_holder == id) holder_congested = true;
    }
  }
  // The multi-viewer hold: congestion among several viewers holds everyone's targets down.
  if (visible >= 2 && (congested_visible >= 2 || holder_congested)) call.media.hold_until = now + kHold;
  if (visible < 2) call.media.hold_until.reset();
  const bool hold = in_future(call.media.hold_until, now);

  // Each viewer's target; equal targets on one monitor share a request.
  std::vector<Request> requests;
  std::optional<std::size_t> priority;
  for (auto& [id, rec] : call.peers) {
    Participant* p = active(rec);
    if (!p || !connected(*p)) continue;
    const Monitor* m = find_monitor(call.monitors, p->monitor);
    if (!m) continue;
    const bool is_holder = call.control_holder == id;
    const std::uint32_t level = congestion_level(*p);
    const bool rtt = congested_by_rtt(*p, now);
    TargetInputs in;
    in.mode = p->quality.value_or(QualityMode::Auto);
    in.congestion_level = static_cast<std::uint8_t>(std::min<std::uint32_t>(level, 5));
    in.decode_busy = decode_busy(*p);
    in.hidden = p->hidden;
    in.control_holder = is_holder;
    in.console_bound = call.console_bound;
    in.visible_viewers = visible;
    in.hold = hold;
    in.monitor_width = m->width;
    in.monitor_height = m->height;
    const EncoderTarget target = compute_encoder_target(in);
    const auto& old = p->media.target;
    if (!old || old->size_class != target.size_class || ((old->fps == 1) != (target.fps == 1))) {
      p->first_frame.reset();
      p->last_frame.reset();
    }
    if (!old || *old != target) {
      p->media.target = target;
      p->media.target_changed = true;
      p->refresh = true;
    }
    if (hold || level != 0 || rtt || visible > 2) {
      const bool strong = hold || level != 0 || rtt;
      call.control.files->set_media_window(id, strong);
    }
    EncoderRequest key(p->monitor, target);
    auto it = std::find_if(requests.begin(), requests.end(), [&](const Request& r) { return r.key == key; });
    if (it == requests.end()) {
      requests.push_back(Request{std::move(key), {}});
      it = std::prev(requests.end());
    }
    it->viewers.push_back(id);
    // Right after a grant among three or more viewers only the controller's request is served.
    if (visible >= 3 && !call.paused && is_holder && !p->hidden && in_future(call.control.priority_until, now))
      priority = static_cast<std::size_t>(it - requests.begin());
  }

  // Sources nobody asked for.
  std::erase_if(call.media.sources, [&](const auto& entry) {
    return std::none_of(requests.begin(), requests.end(), [&](const Request& r) { return r.key == entry.first; });
  });

  // Serving the requests.
  std::vector<ScreenSource*> offered;  // captures open for reuse in this step
  for (std::size_t ri = 0; ri < requests.size(); ++ri) {
    if (priority && *priority != ri) continue;
    Request& req = requests[ri];
    const Monitor* m = find_monitor(call.monitors, req.key.monitor_id);
    if (!m) continue;
    const auto t = call.now();
    // The request's source, made on first use.
    auto found = call.media.sources.find(req.key);
    if (found == call.media.sources.end()) {
      if (m->width <= 1 || m->height <= 1) co_return fail(std::string(kMonitorMissingText));
      auto made = create_screen_source(req.key, *m, call.fixture);
      if (!made) co_return fail(made.error());
      found = call.media.sources.emplace(req.key, std::move(*made)).first;
    }
    ScreenSource& src = *found->second;
    if (call.paused && !call.fixture && !monitor_unchanged(call, src)) continue;

    // Key frames, and a source that is not due yet waits unless a viewer asked for one.
    std::vector<Participant*> viewers;
    for (const auto& id : req.viewers)
      if (Participant* p = call.participant(id)) viewers.push_back(p);
    bool force = false;
    for (Participant* p : viewers)
      if (!p->first_frame || p->media.target_changed) force = true;
    if (!force && in_future(src.next_due, t)) {
      if (std::none_of(viewers.begin(), viewers.end(), [](Participant* p) { return key_frame_requested(*p); }))
        continue;
    }
    bool requested = false;
    for (Participant* p : viewers)
      if (take_key_frame_request(*p)) requested = true;
    if (requested) log_debug("media", "key frame requested on ", req.key.monitor_id);

    // The picture: a capture shared within this step, the blank picture, the console's or a grab.
    Result<EncodedPackets> result = EncodedPackets{};
    bool shared = false;
    bool skip = false;
    ScreenSource* donor = nullptr;
    for (ScreenSource* o : offered)
      if (o != &src && o->monitor.id == src.monitor.id && o->width == src.width && o->height == src.height &&
          screen_capture_wanted(*o, t))
        donor = o;
    if (donor) {
      shared = true;
      if (!(donor->monitor == src.monitor) || donor->blank_shown) {
        result = fail(std::string(kSharedCaptureChangedText));
      } else {
        result = screen_encode_step(src, force, requested, req.key.bitrate, t, false, donor);
      }
    } else if (call.paused) {
      result = screen_capture_frame(src, screen_of(call), force, requested, req.key.bitrate, t, true);
    } else if (call.console_source) {
      std::optional<Result<EncodedPackets>> console_result;
      call.console_source->with_latest_frame(
          [&](std::span<const std::uint32_t> pixels, std::int32_t w, std::int32_t h) {
            if (w != src.monitor.width || h != src.monitor.height) return;
            console_result = screen_encode_external_frame(src, pixels, force, requested, req.key.bitrate, t);
          });
      if (console_result) {
        result = std::move(*console_result);
      } else {
        skip = true;
      }
    } else if (call.console_bound) {
      result = fail(Error::condition_failed(kConsoleSourceMissingCondition));
    } else {
      result = screen_capture_frame(src, screen_of(call), force, requested, req.key.bitrate, t, false);
    }

    // When the source is due again: its frame rate, slower on a resting screen, and spaced so
    // that captures and encodes of all requests leave the session task time to breathe.
    screen_schedule_next(src, t, call.now() - t, requests.size());
    if (skip) continue;

    // An error of a display that changed is left for the next listing.
    if (!result) {
      if (!call.console_bound && !call.fixture && !monitor_unchanged(call, src)) continue;
      co_return fail(result.error());
    }
    // Offer this capture to later requests of the same monitor and size.
    if (requests.size() >= 2 && !call.paused && !call.console_bound && !shared && screen_capture_wanted(src, t))
      offered.push_back(&src);
    // Writing, with heavy video making file traffic yield.
    const bool large = std::any_of(result->begin(), result->end(), [](const Bytes& f) { return f.size() >= kLargeFrameBytes; });
    for (const auto& id : req.viewers) {
      Participant* p = call.participant(id);
      if (!p) continue;
      if (large || congestion_level(*p) != 0 || congested_by_rtt(*p, t))
        call.control.files->extend_interactive_window(id, kHeavyVideoWindow);
      for (const Bytes& frame : *result) {
        if (frame.empty()) continue;
        if (auto ok = co_await write_frame(call, *p, frame, t); !ok) co_return ok;
      }
    }
  }

  // "monitors" messages that are due.
  co_await send_monitor_messages(call);
  co_return Status{};
}

}  // namespace tir
