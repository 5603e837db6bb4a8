#include "call/input.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>
#include <variant>

#include "base/json.h"
#include "base/oneshot.h"
#include "base/select.h"
#include "call/call_state.h"
#include "call/control.h"

namespace tir {

namespace {

std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// A JSON number member as a double.
std::optional<double> msg_number(const nlohmann::json& msg, std::string_view key) {
  auto it = msg.find(key);
  if (it == msg.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

void end_drag(DragState& drag) { drag = DragState{}; }

bool is_ready(const CallState& call, std::string_view peer_id) {
  const RemotePeer* p = call.peer(peer_id);
  return p && p->ready;
}

Task<Status> console_route(CallState& call, const std::string& peer_id, const nlohmann::json& msg,
                           std::string_view type) {
  // 1.
  if (type == "up") co_return input_queue_release(call);
  // 2.
  const Participant* viewer = find_participant(call, peer_id);
  if (!viewer || !frame_in_window(*viewer, msg) || call.monitors.empty()) co_return Status{};
  // 3.
  const Monitor& first = call.monitors.front();
  const std::uint64_t generation = console_generation(first.id);
  // 4.
  const ConsoleSource::Screen screen = call.console_source->screen();
  if (!screen.active || screen.width != first.width || screen.height != first.height ||
      screen.generation != generation)
    co_return Status{};
  // 5.
  auto [ack_tx, ack_rx] = make_oneshot<std::monostate>();
  std::shared_ptr<ConsoleSource> source = call.console_source;
  if (!source->push_input(msg, generation, std::move(ack_tx))) co_return fail(std::string(kConsoleQueueClosedText));
  auto acked = co_await with_timeout(*call.env.platform.clock, kConsoleAckLimit, ack_rx.recv());
  if (!acked) co_return fail(std::string(kConsoleAckTimeoutText));
  if (!*acked) co_return fail(std::string(kConsoleQueueClosedText));
  co_return Status{};
}

void answer_fixture_click(CallState& call, const std::string& peer_id, std::string_view type) {
  if (!call.fixture || type != "click") return;
  if (Participant* p = find_participant(call, peer_id)) (void)channel_send(call, p->control_channel, kDeniedText);
}

void local_route(CallState& call, const std::string& peer_id, const nlohmann::json& msg, std::string_view type) {
  // 1.
  if (call.console_bound) return;
  // 2.
  if (type == "up") {
    release_held_local_input(call);
    if (call.fixture) {
      if (Participant* p = find_participant(call, peer_id)) (void)channel_send(call, p->control_channel, kReleasedText);
    }
    return;
  }
  // 3.
  if (msg_true(msg, "syncedPaste") && !call.control.text_clipboard.synced) return;
  // 4.
  if (type == "clipboard-ready") {
    call.clipboard_peer = peer_id;
    reset_text_baseline(call);
    return;
  }
  // 5.
  if (type == "clipboard") {
    if (call.clipboard_peer == peer_id && call.env.platform.clipboard)
      (void)call.control.files->apply_text_chunk(call.control.text_clipboard, msg);
    return;
  }
  // 6.
  Participant* viewer = find_participant(call, peer_id);
  if (!viewer) return;
  const bool rule = frame_rule(*viewer, msg);
  const auto now = call.now();
  // 7.
  if (rule) {
    if (call.control.note_input_activity) call.control.note_input_activity(call, *viewer, now);
    call.control.files->extend_interactive_window(peer_id, kInputInteractiveWindow);
  }
  const Monitor* monitor = viewer_monitor(call, *viewer);
  // 8.
  const auto& window = call.env.platform.support_window;
  if (frame_in_window(*viewer, msg) && viewer->first_frame && monitor && window &&
      !call.any_peer([](const RemotePeer& p) { return p.agent.request || p.agent.control_request_queued; }) &&
      is_ready(call, peer_id)) {
    if (support_window_pointer(call.control.drag, *window, msg, *monitor, *call.env.platform.input)) return;
  }
  // 9. Only the input events are injected (a secure-attention request has no effect on the local
  // route); a message that is not a valid event is dropped here, before the injector sees it.
  std::optional<InputReply> reply;
  if (rule && monitor) {
    if (auto event = parse_input_event(msg)) {
      if (call.env.platform.input_record) call.env.platform.input_record(to_json_text(msg));
      reply = call.env.platform.input->apply(*event, *monitor);
      if (reply) (void)channel_send(call, viewer->control_channel, input_reply_text(*reply));
    }
  }
  // 10.
  if (!reply) answer_fixture_click(call, peer_id, type);
}

}  // namespace

bool frame_in_window(const Participant& viewer, const nlohmann::json& msg) {
  const auto frame = msg_u64(msg, "frame");
  if (!frame || *frame > 0xFFFFFFFFull) return false;
  if (!viewer.first_frame || !viewer.last_frame) return false;
  const auto f = static_cast<std::uint32_t>(*frame);
  const auto after_first = static_cast<std::int32_t>(f - *viewer.first_frame);
  const auto before_last = static_cast<std::int32_t>(*viewer.last_frame - f);
  return after_first >= 0 && before_last >= 0;
}

bool frame_rule(const Participant& viewer, const nlohmann::json& msg) {
  if (msg_u64(msg, "frame")) return frame_in_window(viewer, msg);
  return viewer.first_frame.has_value() && viewer.picture_ready;
}

std::uint64_t console_generation(std::string_view id) {
  if (!id.starts_with(kConsoleMonitorPrefix)) return 0;
  std::string_view rest = id.substr(kConsoleMonitorPrefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return 0;
  for (char c : rest)
    if (c < '0' || c > '9') return 0;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
  if (ec != std::errc{} || ptr != rest.data() + rest.size()) return 0;
  return v;
}

const Monitor* viewer_monitor(const CallState& call, const Participant& viewer) {
  for (const Monitor& m : call.monitors)
    if (m.id == viewer.monitor) return &m;
  return nullptr;
}

ScreenRect to_rect(const Monitor& m) { return ScreenRect{m.left, m.top, m.width, m.height}; }

Task<Status> admit_input(CallState& call, const std::string& peer_id, const nlohmann::json& msg) {
  const std::string type(msg_type(msg));
  // 1.
  const auto epoch = msg_u64(msg, "epoch");
  if (call.control_holder != peer_id || !epoch || *epoch != call.control_epoch) {
    answer_fixture_click(call, peer_id, type);
    co_return Status{};
  }
  // 2.
  if (call.console_source) co_return co_await console_route(call, peer_id, msg, type);
  local_route(call, peer_id, msg, type);
  co_return Status{};
}

void handle_pointer(CallState& call, const std::string& peer_id, Participant& viewer, const nlohmann::json& msg) {
  const auto now = call.now();
  // 1.
  if (call.control.last_pointer && now >= *call.control.last_pointer && now - *call.control.last_pointer < kPointerInterval)
    return;
  // 2.
  if (!frame_in_window(viewer, msg)) return;
  // 3.
  const Monitor* monitor = viewer_monitor(call, viewer);
  const auto x = msg_number(msg, "x");
  const auto y = msg_number(msg, "y");
  if (!monitor || !x || !y) return;
  // 4.
  const auto at = input_point_on(to_rect(*monitor), NormalizedPoint{*x, *y});
  if (!at) return;
  // 5.
  call.control.last_pointer = now;
  if (call.env.platform.input_record) call.env.platform.input_record(to_json_text(msg));
  if (const auto& window = call.env.platform.support_window) window->show_pointer(*at);
  if (call.fixture) {
    const nlohmann::json pointed = {{"type", "pointed"}, {"x", at->x}, {"y", at->y}};
    (void)channel_send(call, viewer.control_channel, to_json_text(pointed));
  }
  (void)peer_id;
}

bool support_window_pointer(DragState& drag, SupportWindow& window, const nlohmann::json& msg, const Monitor& monitor,
                            InputInjector& injector) {
  // 1.
  const std::string_view type = msg_type(msg);
  if (type != "support-window" && type != "down" && type != "drag") return false;
  if (type == "down") end_drag(drag);
  // 2.
  if (!window.visible() || !window.enabled()) {
    end_drag(drag);
    return false;
  }
  const bool minimized = window.minimized();
  // 3.
  if (type == "support-window") {
    end_drag(drag);
    if (auto want = msg_bool(msg, "minimize"); want && *want != minimized) window.show_async(*want);
    return true;
  }
  // 4.
  if (minimized) {
    end_drag(drag);
    return false;
  }
  // 5.
  const auto x = msg_number(msg, "x");
  const auto y = msg_number(msg, "y");
  if (!x || !y) return false;
  const auto at = input_point_on(to_rect(monitor), NormalizedPoint{*x, *y});
  if (!at) return false;
  const ScreenPoint pt = *at;
  const auto rect = window.rect();
  if (!rect) return false;
  // 6, 7.
  if (type == "drag") {
    if (!drag.dragging) return false;
    if (auto work = window.work_area_near(pt)) {
      const std::int64_t right = std::int64_t{work->left} + work->width;
      const std::int64_t bottom = std::int64_t{work->top} + work->height;
      std::int64_t nx = std::int64_t{pt.x} - drag.dx;
      std::int64_t ny = std::int64_t{pt.y} - drag.dy;
      nx = std::max<std::int64_t>(std::min<std::int64_t>(nx, std::max<std::int64_t>(work->left, right - rect->width)),
                                  work->left);
      ny = std::max<std::int64_t>(std::min<std::int64_t>(ny, std::max<std::int64_t>(work->top, bottom - rect->height)),
                                  work->top);
      window.move_async(ScreenPoint{saturate(nx), saturate(ny)});
    }
    return true;
  }
  // 8. "down".
  const std::string* button = msg_string(msg, "button");
  if (button && *button == "right") return false;
  if (!injector.monitor_unchanged(monitor)) return false;
  if (!window.is_window_at(pt)) return false;
  switch (window.hit_test(pt)) {
    case SupportWindow::Hit::Caption:
      drag.dragging = true;
      drag.dx = saturate(std::int64_t{pt.x} - rect->left);
      drag.dy = saturate(std::int64_t{pt.y} - rect->top);
      break;
    case SupportWindow::Hit::MinimizeButton:
      window.show_async(true);
      break;
    case SupportWindow::Hit::Other:
      break;
  }
  return true;
}

}  // namespace tir
