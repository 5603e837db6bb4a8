#include "call/tick.h"

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/log.h"
#include "call/call_state.h"
#include "call/clipboard_settings.h"
#include "call/control.h"
#include "call/descriptions.h"
#include "call/file_step.h"
#include "call/support_state.h"

namespace tir {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

Clock::Duration age_of(Clock::TimePoint now, Clock::TimePoint at) {
  return now > at ? now - at : Clock::Duration::zero();
}

std::string format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The ICE server re-request.
void ice_rerequest(CallState& call, Clock::TimePoint now) {
  if (!call.any_peer([](const RemotePeer& p) { return p.ready; }) || !call.relay_retry_at || now < *call.relay_retry_at)
    return;
  if (!call.send_signal({{"type", "ice"}})) return;
  call.ice_requested = true;
  call.relay_retry_at = now + kIceRerequestInterval;
}

// A copy in the foreground Explorer window starts a clipboard batch towards the holder.
Task<void> explorer_copy_watch(CallState& call) {
  auto& fc = call.control.file_clipboard;
  if (!call.is_host || !fc.holder || !call.env.platform.clipboard) co_return;
  auto channel = open_clipboard_channel(call, *fc.holder);
  if (!channel) co_return;
  auto& files = *call.control.files;
  const std::uint32_t seq = files.clipboard_sequence();
  if (seq == fc.baseline) co_return;
  if (files.clipboard_busy()) co_return;
  if (!files.clipboard_from_foreground_explorer()) {
    fc.baseline = seq;
    co_return;
  }
  auto list = files.read_drop_list();
  if (!list) co_return;
  fc.baseline = seq;
  if (!*list) co_return;
  if (auto r = files.clipboard_start_paste(channel, std::nullopt, std::move(**list), fc.lease, call.now()); !r)
    call.status = r.error().text();
}

// The link watch and, on the customer side, the recovery of a broken link. The transport keeps
// its ICE credentials and candidate pair whatever an offer asks (it has no ICE restart), so an
// offer on the same link cannot bring a failed one back: the recovery builds the link anew.
Task<void> link_watch(CallState& call, Clock::TimePoint now) {
  bool interrupted = false;
  std::vector<std::string> rebuild;
  for (auto& [id, rec] : call.peers) {
    if (!rec.link) continue;
    const Participant& p = *rec.link;
    const auto state = p.peer ? p.peer->connection_state() : PeerConnectionState::Unspecified;
    if (state == PeerConnectionState::Connected) {
      rec.agent.direct_only = false;
      continue;
    }
    if (state != PeerConnectionState::Disconnected && state != PeerConnectionState::Failed) continue;
    interrupted = true;
    if (!call.is_host || rec.agent.direct_only) continue;
    if (const auto& at = rec.agent.ice_restart_at; at && age_of(now, *at) <= kIceRestartHoldOff) continue;
    if (p.peer->signaling_state() != SignalingState::Stable) continue;
    rec.agent.ice_restart_at = now;
    rebuild.push_back(id);
  }
  for (const auto& id : rebuild) {
    log_info("link", "peer ", id, ": the connection is interrupted; building the link again");
    if (auto rebuilt = co_await participant_rebuild_link(call, id); !rebuilt)
      log_warn("link", "peer ", id, ": the link could not be built again: ", rebuilt.error());
  }
  if (interrupted != call.reconnecting)
    log_info("link", interrupted ? "a peer connection is interrupted" : "the peer connections are back");
  call.reconnecting = interrupted;
}

std::string_view path_label(std::uint8_t path) {
  switch (path) {
    case 1: return "직접 연결";
    case 2: return "TURN 중계";
    default: return "경로 탐색 중";
  }
}

// The agent's connection sample and keepalive ping.
Task<void> sample_and_ping(CallState& call) {
  if (call.is_host || !call.has_view) co_return;
  Participant* customer = call.first_participant();
  if (!customer) co_return;
  Participant& p = *customer;
  // 1.
  if (!p.control_channel) co_return;
  auto& ctl = call.control;
  auto& diag = ctl.diag;
  // 2.
  if (!p.peer || p.peer->connection_state() != PeerConnectionState::Connected) {
    control_reset_diagnostics(call);
    ctl.pending_ping.reset();
    co_return;
  }
  // 3.
  const auto now = call.now();
  if (diag.last_sample && (now < *diag.last_sample || now - *diag.last_sample < kSampleInterval)) co_return;
  // 4.
  std::shared_ptr<PeerLink> link = p.peer;
  auto pair = co_await link->selected_candidate_pair();
  call.path_kind = !pair ? 0 : pair->relayed() ? 2 : 1;
  // 5.
  const auto& stats = call.video_stats;
  const std::uint64_t received = stats ? stats->packets_received.load() : 0;
  const std::uint64_t lost = stats ? stats->packets_lost.load() : 0;
  const std::uint64_t decoded = stats ? stats->frames_decoded.load() : 0;
  const std::uint64_t bytes = stats ? stats->payload_bytes.load() : 0;
  const auto previous = diag.last_sample;
  const auto d_received = received - diag.packets_received;
  const auto d_lost = lost - diag.packets_lost;
  const auto d_decoded = decoded - diag.frames_decoded;
  const auto d_bytes = bytes - diag.bytes_received;
  diag.packets_received = received;
  diag.packets_lost = lost;
  diag.frames_decoded = decoded;
  diag.bytes_received = bytes;
  diag.last_sample = now;
  if (!previous) co_return;
  // 6.
  const auto elapsed_ns = duration_cast<nanoseconds>(now - *previous).count();
  const double elapsed = static_cast<double>(elapsed_ns / 1'000'000'000) + static_cast<double>(elapsed_ns % 1'000'000'000) / 1e9;
  const std::string loss = d_received + d_lost == 0
                               ? std::string("—")
                               : format("%.1f%%", static_cast<double>(d_lost) * 100.0 / static_cast<double>(d_received + d_lost));
  const double fps = elapsed > 0 ? static_cast<double>(d_decoded) / elapsed : 0.0;
  const double mbps = elapsed > 0 ? static_cast<double>(d_bytes) * 8.0 / elapsed / 1'000'000.0 : 0.0;
  std::optional<std::uint64_t> rtt_ms;
  if (auto rtt = std::exchange(ctl.last_rtt, std::nullopt)) {
    rtt_ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(*rtt).count());
  }
  // 7.
  std::string line = std::string(path_label(call.path_kind)) + "  ·  " +
                     (rtt_ms ? std::to_string(*rtt_ms) + " ms" : std::string("측정 중")) + "  ·  손실 " + loss +
                     "  ·  " + format("%.1f", fps) + " FPS  ·  " + format("%.2f", mbps) + " Mbps";
  // 8.
  std::erase_if(diag.history, [&](const DiagnosticSample& s) { return age_of(now, s.at) >= kDiagnosticsWindow; });
  diag.history.push_back(DiagnosticSample{now, std::move(line)});
  std::string text;
  for (auto it = diag.history.rbegin(); it != diag.history.rend(); ++it) {
    if (!text.empty()) text += "\r\n";
    text += std::to_string(duration_cast<seconds>(age_of(now, it->at)).count()) + "초 전   " + it->line;
  }
  call.diagnostics = std::move(text);
  // 9.
  const std::uint64_t n = ++ctl.ping_counter;
  const std::uint64_t peak_decode = stats ? stats->peak_decode_us.exchange(0) : 0;
  const std::uint64_t peak_backlog = stats ? stats->peak_backlog.exchange(0) : 0;
  const bool busy = peak_decode > kDecodeBusyMicros || peak_backlog > kDecodeBusyBacklog;
  ctl.pending_ping = PendingPing{n, now};
  nlohmann::json ping = {{"decodeBusy", busy}, {"n", n}, {"type", "ping"}};
  if (rtt_ms) {
    ping["rttMs"] = *rtt_ms;
  } else {
    ping["rttMs"] = nullptr;
  }
  (void)channel_send(call, p.control_channel, to_json_text(ping));
}

// The text clipboard: a local change is offered to the peer that holds the clipboard.
Task<void> text_clipboard_step(CallState& call) {
  auto& ctl = call.control;
  const auto& window = call.env.platform.clipboard;
  if (!call.is_host) {
    // The local-input guard.
    if (!call.clipboard_peer) co_return;
    if (window && window->foreground_is_own_ui()) co_return;
    reset_text_baseline(call);
    co_return;
  }
  // The text-clipboard watch.
  if (call.paused || !call.clipboard_peer || !window || !clipboard_allowed_for(call, *call.clipboard_peer) ||
      call.clipboard_peer != call.control_holder)
    co_return;
  Participant* p = find_participant(call, *call.clipboard_peer);
  if (!p || !p->control_channel) co_return;
  (void)ctl.files->send_local_text(ctl.text_clipboard, call.control_epoch, p->control_channel, false);
}

}  // namespace

Task<void> call_tick_step(CallState& call) {
  call.assert_on_strand();
  co_await send_clipboard_settings(call);
  co_await support_broadcast_state(call);
  ice_rerequest(call, call.now());
  co_await send_clip_access(call);
  co_await explorer_copy_watch(call);
  co_await link_watch(call, call.now());
  co_await sample_and_ping(call);
  co_await text_clipboard_step(call);
  // Control can also end through the server's notice: the viewer's status follows on every tick.
  publish_viewer_status(call);
}

}  // namespace tir
