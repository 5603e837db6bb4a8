#include "call/clipboard_settings.h"

#include "base/json.h"
#include "call/call_state.h"
#include "call/control.h"
#include "call/file_step.h"
#include "call/link_router.h"

namespace tir {

Task<void> send_clipboard_settings(CallState& call) {
  // 1.
  if (call.console_bound || call.peer_is_console) co_return;
  const nlohmann::json setting = {
      {"enabled", !call.clipboard_off}, {"oneStep", one_step_mode(call)}, {"type", "clipboard-setting"}};
  const std::string text = to_json_text(setting);
  // 2, 3.
  for (auto& [id, rec] : call.peers) {
    if (!rec.link || rec.clipboard_announced || !channel_open(call, rec.link->control_channel)) continue;
    if (channel_send(call, rec.link->control_channel, text)) rec.clipboard_announced = true;
  }
}

Task<void> receive_clipboard_setting(CallState& call, const std::string& peer_id, const nlohmann::json& msg) {
  // 1.
  RemotePeer& peer = call.peer_record(peer_id);
  if (one_step_mode(call) && msg_true(msg, "oneStep")) {
    peer.one_step = true;
    call.control_request_pending = false;
  } else if (call.pending_control_request == peer_id && !peer.one_step) {
    call.pending_control_request.reset();
  }
  // 2.
  peer.clipboard_blocked = !msg_true(msg, "enabled");
  // 3.
  if (call.control_holder == peer_id) reset_text_baseline(call);
  // 4.
  co_await send_clip_access(call);
  co_await send_clip_hello(call);
}

Task<void> send_clip_hello(CallState& call) {
  // 1.
  const auto& lease = call.control.file_clipboard;
  if (call.is_host || call.paused || lease.holder || !lease.lease.empty()) co_return;
  // 2.
  for (const auto& [id, p] : call.peers) {
    if (!p.ready || !clipboard_allowed_for(call, id)) continue;
    if (auto ch = open_clipboard_channel(call, id)) (void)channel_send(call, ch, kClipHelloText);
  }
}

}  // namespace tir
