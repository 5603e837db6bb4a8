#include "call/control_dispatch.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/blocking_pool.h"
#include "base/json.h"
#include "call/call_state.h"
#include "call/clipboard_settings.h"
#include "call/control.h"
#include "call/input.h"
#include "call/joining.h"
#include "call/support_state.h"
#include "profile/history.h"
#include "rtc/feedback.h"

namespace tir {

namespace {

constexpr std::array<std::string_view, 14> kAdmittedTypes = {
    "move", "drag", "down", "up", "click", "wheel", "key", "chord", "text",
    "clipboard", "clipboard-ready", "support-window", "secure-attention", "request-control"};

bool is_admission_type(std::string_view type) {
  for (auto t : kAdmittedTypes)
    if (t == type) return true;
  return false;
}

std::optional<std::uint32_t> member_u32(const nlohmann::json& obj, std::string_view key) {
  auto v = msg_u64(obj, key);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// A required unsigned 32-bit member: false when missing or of another type.
bool read_u32(const nlohmann::json& obj, std::string_view key, std::uint32_t& out) {
  auto v = member_u32(obj, key);
  if (!v) return false;
  out = *v;
  return true;
}

// An optional boolean member: absent keeps the default, another type refuses.
bool read_opt_bool(const nlohmann::json& obj, std::string_view key, bool& out) {
  const nlohmann::json* v = msg_member(obj, key);
  if (!v) return true;
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

// Runs a profile read on the blocking pool (inline when the call has none).
template <class F>
Task<std::invoke_result_t<F&>> off_loop(CallState& call, F fn) {
  if (!call.env.blocking) co_return fn();
  co_return co_await blocking(*call.env.blocking, std::move(fn));
}

// ---- agent side ----

Task<Status> agent_monitors(CallState& call, const std::string& peer_id, const nlohmann::json& msg) {
  auto list = read_display_list(msg);
  if (!list) co_return Status{};
  // 1. First-connection record and the quality restore.
  if (!call.connection_recorded && call.has_view && !call.peer_is_console && list->quality) {
    record_connection_history(call);
    if (call.host_identity) {
      call.connection_recorded = true;
      auto loader = call.control.load_contacts;
      auto contacts = co_await off_loop(call, std::move(loader));
      if (contacts) {
        for (const Contact& c : *contacts) {
          if (c.server != call.server || c.address != call.host_identity->pc_id) continue;
          if (c.quality && *c.quality != *list->quality) {
            const nlohmann::json q = {{"mode", quality_mode_name(*c.quality)}, {"type", "quality"}};
            if (Participant* p = find_participant(call, peer_id))
              (void)channel_send(call, p->control_channel, to_json_text(q));
          }
          break;
        }
      }
    }
  }
  // 2. One-step capability.
  if (one_step_mode(call) && msg_true(msg, "oneStep")) call.peer_record(peer_id).one_step = true;
  // 3. Paused.
  call.paused = list->paused;
  participants_set_paused(call);
  if (list->paused) call.control_request_pending = false;
  // 4. Control stamp.
  if (call.control_holder && !list->paused) {
    list->control_epoch = call.control_epoch;
  } else {
    list->control_epoch.reset();
  }
  // 5. Publish.
  call.control.display_list.send(std::move(list));
  publish_viewer_status(call);
  co_return Status{};
}

Task<Status> agent_side(CallState& call, const std::string& peer_id, Participant& p, const nlohmann::json& msg,
                        std::string_view type) {
  if (type == "pong") {
    auto& pending = call.control.pending_ping;
    const auto n = msg_u64(msg, "n");
    if (pending && n && *n == pending->n) {
      const auto now = call.now();
      call.control.last_rtt = now > pending->sent ? now - pending->sent : Clock::Duration::zero();
      call.peer_quiet = msg_true(msg, "quiet");
      call.peer_quiet_at = now;
      pending.reset();
    }
    co_return Status{};
  }
  if (type == "clipboard") {
    const auto epoch = msg_u64(msg, "epoch");
    auto& clipboard = call.env.platform.clipboard;
    if (!call.peer_is_console && !call.paused && call.control_holder == peer_id && epoch &&
        *epoch == call.control_epoch && clipboard && clipboard->foreground_is_own_ui()) {
      (void)call.control.files->apply_text_chunk(call.control.text_clipboard, msg);
    }
    co_return Status{};
  }
  if (type == "monitors") co_return co_await agent_monitors(call, peer_id, msg);
  if (type == "granted") {
    const auto epoch = msg_u64(msg, "epoch");
    if (!epoch) co_return Status{};
    call.control_request_pending = false;
    record_connection_history(call);
    call_append_history(call, kEventControlStarted);
    reset_text_baseline(call);
    if (call.peer_is_console) {
      call.clipboard_peer.reset();
    } else {
      call.clipboard_peer = peer_id;
    }
    call.control_holder = peer_id;
    if (!call.peer_is_console) {
      const nlohmann::json ready = {{"epoch", *epoch}, {"type", "clipboard-ready"}};
      (void)channel_send(call, p.control_channel, to_json_text(ready));
    }
    call.control_epoch = *epoch;
    call.status = std::string(kCustomerAllowedControlText);
    call.print_line(kControlGrantedLine);
    publish_viewer_status(call);
    co_return Status{};
  }
  if (type == "control-denied") {
    call.control_request_pending = false;
    call.status = std::string(kCustomerDeniedControlText);
  }
  co_return Status{};
}

// ---- one-step support ----

std::optional<std::vector<std::pair<std::string, std::string>>> read_others(const nlohmann::json& msg) {
  if (!msg.is_object()) return std::nullopt;
  auto it = msg.find("others");
  if (it == msg.end() || !it->is_array()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : *it) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_string() || !e[1].is_string()) return std::nullopt;
    out.emplace_back(e[0].get<std::string>(), e[1].get<std::string>());
  }
  return out;
}

Task<Status> one_step_message(CallState& call, const std::string& peer_id, const nlohmann::json& msg,
                              std::string_view type) {
  RemotePeer* sender = call.peer(peer_id);
  if (!one_step_mode(call) || !sender || !sender->ready || !sender->one_step) co_return Status{};
  if (call.is_host) {
    if (!sender->admitted()) co_return Status{};
    if (type == "support-ready") {
      sender->support_ready = true;
      co_await support_broadcast_state(call);
      co_return Status{};
    }
    if (type == "support-pass") {
      const std::string* to = msg_string(msg, "to");
      if (!to) co_return Status{};
      if (!support_pass_allowed(call, peer_id, *to, msg_u64(msg, "epoch"))) co_return Status{};
      const RemotePeer* receiver = call.peer(*to);
      if (!receiver || !receiver->ready || !receiver->admitted() || receiver->awaiting_first_frame) co_return Status{};
      const std::string target = *to;
      if (auto granted = grant_control(call, target); !granted) co_return granted;
      co_await support_broadcast_state(call);
    }
    co_return Status{};
  }
  if (type != "support-state") co_return Status{};
  const auto epoch = msg_u64(msg, "epoch");
  if (!epoch || *epoch < call.control_epoch) co_return Status{};
  // 1.
  call.paused = msg_true(msg, "paused");
  participants_set_paused(call);
  call.handover_targets.clear();
  // 2, 3.
  if (msg_true(msg, "active") && !call.paused) {
    if (call.control_holder == peer_id && *epoch == call.control_epoch) {
      if (auto others = read_others(msg)) {
        if (others->size() > 2) others->resize(2);
        call.handover_targets = std::move(*others);
      }
    }
  } else {
    const bool had = call.control_holder.has_value();
    call.control_holder.reset();
    if (had) {
      call_append_history(call, kEventControlEnded);
      call.status = std::string(kControlReleasedText);
    }
    call.clipboard_peer.reset();
    reset_text_baseline(call);
    file_clipboard_set_lease(call, std::nullopt);
  }
  publish_viewer_status(call);
  co_return Status{};
}

// ---- customer side ----

Task<Status> customer_side(CallState& call, const std::string& peer_id, Participant& p, const nlohmann::json& msg,
                           std::string_view type) {
  // 1.
  if (type == "ping") {
    if (auto busy = msg_bool(msg, "decodeBusy")) {
      if (VideoSendState* video = p.peer ? p.peer->video() : nullptr) {
        rtc_note_peer_feedback(video->viewer_feedback, *busy, msg_u64(msg, "rttMs"));
      }
    }
    nlohmann::json pong = {{"type", "pong"}};
    if (auto n = msg_u64(msg, "n")) {
      pong["n"] = *n;
    } else {
      pong["n"] = nullptr;
    }
    pong["quiet"] = !call.paused && pong_quiet(call, p);
    (void)channel_send(call, p.control_channel, to_json_text(pong));
    co_return Status{};
  }
  // 2.
  if (type == "viewer-visibility") {
    if (auto hidden = msg_bool(msg, "hidden")) p.hidden = *hidden;
    co_return Status{};
  }
  // 3.
  if (type == "quality") {
    const std::string* mode = msg_string(msg, "mode");
    if (auto q = mode ? parse_quality_mode(*mode) : std::nullopt) {
      p.quality = *q;
      p.refresh = true;
    }
    co_return Status{};
  }
  // 4.
  if (type == "pointer" && !call.paused) {
    handle_pointer(call, peer_id, p, msg);
    co_return Status{};
  }
  // 5.
  if (type == "select-monitor") {
    const std::string* id = msg_string(msg, "id");
    const Monitor* found = nullptr;
    if (id)
      for (const Monitor& m : call.monitors)
        if (m.id == *id) found = &m;
    if (!found || found->id == p.monitor) {
      p.refresh = true;
      co_return Status{};
    }
    if (!call.console_bound && call.control_holder == peer_id) release_held_local_input(call);
    participant_set_monitor(p, found->id);
    co_return Status{};
  }
  // 6.
  if (call.paused) {
    if (type == "request-control") {
      (void)channel_send(call, p.control_channel, call.fixture ? kDeniedText : kControlDeniedText);
    } else if (call.fixture) {
      (void)channel_send(call, p.control_channel, kDeniedText);
    }
    co_return Status{};
  }
  // 7.
  if (type == "request-control" && !call.fixture) co_return co_await decide_control_request(call, peer_id);
  // 8.
  if (is_admission_type(type)) co_return co_await admit_input(call, peer_id, msg);
  co_return Status{};
}

}  // namespace

void participants_set_paused(CallState& call) {
  for (auto& [id, rec] : call.peers) {
    if (!rec.link) continue;
    if (auto& paused = rec.link->paused) paused->store(call.paused);
    call.control.files->set_paused(id, call.paused);
  }
}

bool pong_quiet(const CallState& call, const Participant& viewer) {
  if (viewer.hidden || !call.control.viewer_idle) return false;
  return call.control.viewer_idle(call, viewer);
}

bool support_pass_allowed(const CallState& call, const std::string& sender, const std::string& to,
                          std::optional<std::uint64_t> message_epoch) {
  if (!call.control_holder || call.paused || *call.control_holder != sender) return false;
  if (!message_epoch || *message_epoch != call.control_epoch || to == sender) return false;
  auto one_step = [&](const std::string& id) {
    const RemotePeer* p = call.peer(id);
    return p && p->one_step;
  };
  return one_step(sender) && one_step(to);
}

std::optional<DisplayList> read_display_list(const nlohmann::json& msg) {
  if (!msg.is_object()) return std::nullopt;
  DisplayList list;
  const nlohmann::json* items = msg_member(msg, "items");
  const std::string* selected = msg_string(msg, "selected");
  if (!items || !items->is_array() || !selected) return std::nullopt;
  for (const auto& m : *items) {
    if (!m.is_object()) return std::nullopt;
    DisplayMonitor dm;
    const std::string* id = msg_string(m, "id");
    auto primary = msg_bool(m, "primary");
    if (!id || !primary || !read_u32(m, "width", dm.width) || !read_u32(m, "height", dm.height)) return std::nullopt;
    dm.id = *id;
    dm.primary = *primary;
    list.items.push_back(std::move(dm));
  }
  list.selected = *selected;
  if (const nlohmann::json* since = msg_member(msg, "since"); since && !since->is_null()) {
    auto v = member_u32(msg, "since");
    if (!v) return std::nullopt;
    list.since = *v;
  }
  if (const nlohmann::json* video = msg_member(msg, "video"); video && !video->is_null()) {
    if (!video->is_object()) return std::nullopt;
    VideoInfo v;
    if (!read_u32(*video, "width", v.width) || !read_u32(*video, "height", v.height) ||
        !read_u32(*video, "kbps", v.kbps) || !read_u32(*video, "fps", v.fps))
      return std::nullopt;
    list.video = v;
  }
  if (!read_opt_bool(msg, "paused", list.paused) || !read_opt_bool(msg, "sharp", list.sharp) ||
      !read_opt_bool(msg, "tools", list.tools) || !read_opt_bool(msg, "console", list.console))
    return std::nullopt;
  if (msg_member(msg, "quality")) {
    const std::string* q = msg_string(msg, "quality");
    auto mode = q ? parse_quality_mode(*q) : std::nullopt;
    if (!mode) return std::nullopt;
    list.quality = *mode;
  }
  if (const nlohmann::json* minimized = msg_member(msg, "supportMinimized"); minimized && !minimized->is_null()) {
    if (!minimized->is_boolean()) return std::nullopt;
    list.support_minimized = minimized->get<bool>();
  }
  return list;
}

Task<Status> control_channel_dispatch(CallState& call, const std::string& peer_id, const nlohmann::json& msg) {
  // 1.
  Participant* p = find_participant(call, peer_id);
  if (!p || !p->control_channel || !msg.is_object()) co_return Status{};
  const std::string type(msg_type(msg));
  // 2.
  if (type == "support-ready" || type == "support-state" || type == "support-pass")
    co_return co_await one_step_message(call, peer_id, msg, type);
  // 3.
  const RemotePeer& sender = *call.peer(peer_id);  // a participant has a record
  if (type == "clipboard-setting" && sender.ready) {
    co_await receive_clipboard_setting(call, peer_id, msg);
    co_return Status{};
  }
  // 4.
  if (call.is_host && call.local_dialog_open && type != "select-monitor" && type != "quality" && type != "ping")
    co_return Status{};
  // 5.
  if (!clipboard_allowed_for(call, peer_id) && (type == "clipboard" || msg_true(msg, "syncedPaste")))
    co_return Status{};
  // 6.
  if (!call.is_host) co_return co_await agent_side(call, peer_id, *p, msg, type);
  // 7.
  if (!sender.admitted()) co_return Status{};
  co_return co_await customer_side(call, peer_id, *p, msg, type);
}

}  // namespace tir
