#include "signaling/session_view.h"

#include <algorithm>

#include "profile/device.h"
#include "signaling/session_control.h"

namespace tir {

namespace {

bool rows_equal(const ParticipantView& a, const ParticipantView& b) {
  return a.join_requested == b.join_requested && a.control_requested == b.control_requested &&
         a.controlling == b.controlling && a.current_peer == b.current_peer &&
         a.can_take_control == b.can_take_control && a.viewing == b.viewing &&
         a.files_ready == b.files_ready && a.retry_possible == b.retry_possible &&
         a.receiving == b.receiving && a.file_clipboard_ready == b.file_clipboard_ready &&
         a.peer_clipboard_off == b.peer_clipboard_off && a.sending == b.sending && a.key == b.key &&
         a.name == b.name && a.approval_left == b.approval_left && a.screen_wait == b.screen_wait &&
         a.file_offer == b.file_offer && a.batch_offer == b.batch_offer && a.file_text == b.file_text;
}

// Whole seconds of a span given in whole milliseconds.
std::uint64_t whole_seconds(std::uint64_t ms) noexcept { return ms / 1000; }

}  // namespace

bool participant_rows_equal(const std::vector<ParticipantView>& a, const std::vector<ParticipantView>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!rows_equal(a[i], b[i])) return false;
  return true;
}

bool participant_items_equal(const std::vector<std::pair<std::string, std::string>>& a,
                             const std::vector<std::pair<std::string, std::string>>& b) {
  return a == b;
}

bool status_record_equal(const std::shared_ptr<const PeerLabel>& a, const std::shared_ptr<const PeerLabel>& b) {
  if (!a || !b) return !a && !b;
  return a == b || *a == *b;
}

bool operator==(const SessionView& a, const SessionView& b) {
  return a.approval_left == b.approval_left && a.code_left == b.code_left && a.code == b.code &&
         participant_rows_equal(a.participants, b.participants) && a.notice == b.notice &&
         participant_items_equal(a.handover_targets, b.handover_targets) &&
         a.diagnostics == b.diagnostics && a.pc_id == b.pc_id &&
         status_record_equal(a.peer_label, b.peer_label) && a.renew_offered == b.renew_offered &&
         a.server_unanswered == b.server_unanswered && a.renewing == b.renewing &&
         a.clipboard_off == b.clipboard_off && a.clipboard_available == b.clipboard_available &&
         a.ended == b.ended && a.paused == b.paused && a.host_waits_for_user == b.host_waits_for_user &&
         a.control_pending == b.control_pending && a.relayed == b.relayed && a.low_change == b.low_change &&
         a.control_elsewhere == b.control_elsewhere && a.history_session == b.history_session;
}

std::uint64_t elapsed_ms(Clock::TimePoint since, Clock::TimePoint now) noexcept {
  if (since >= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

std::uint64_t seconds_left(Clock::TimePoint until, Clock::TimePoint now) noexcept {
  return whole_seconds(elapsed_ms(now, until));
}

// Every projection from the call to what the window shows is made here, once.
SessionView build_participant_status(const CallSnapshot& call, Clock::TimePoint now) {
  SessionView v;
  const bool host = call.host;

  // Waiting times, in the seconds the window counts down or up.
  if (!host) {
    if (call.own_approval_deadline) v.approval_left = seconds_left(*call.own_approval_deadline, now);
  } else {
    if (call.invite_expires) v.code_left = seconds_left(*call.invite_expires, now);
  }
  v.code = call.code;

  // Rows: join requests, then the peers; sorted by id (bytes; a prefix sorts first).
  for (const auto& req : call.requests) {
    ParticipantView row;
    if (req.approval_deadline) row.approval_left = seconds_left(*req.approval_deadline, now);
    row.key = req.peer_id;
    row.name = req.name;
    row.join_requested = true;
    v.participants.push_back(std::move(row));
  }
  const auto& watch = call.first_frame_watch;
  const auto& holder = call.control_holder;
  const auto& pending_control = call.pending_control_request;
  for (const auto& peer : call.peers) {
    const auto& id = peer.id;
    ParticipantView row;
    row.key = id;
    row.name = peer.name ? *peer.name : std::string(kUnknownPeerName);
    auto awaited = watch.find(id);
    if (awaited != watch.end()) row.screen_wait = whole_seconds(elapsed_ms(awaited->second, now));
    row.file_text = peer.files.text;
    row.file_offer = peer.files.file_offer;
    row.batch_offer = peer.files.batch_offer;
    row.retry_possible = peer.files.retry_possible;
    row.receiving = peer.files.receiving;
    row.sending = peer.files.sending;
    row.file_clipboard_ready = peer.files.file_clipboard_ready;

    const bool picture = host ? peer.first_frame_sent : call.picture_received;
    row.viewing = peer.linked && picture && awaited == watch.end();
    row.controlling = holder && *holder == id;
    row.control_requested = host && ((pending_control && *pending_control == id) || peer.control_request_queued);
    row.current_peer = peer.one_step;
    row.can_take_control = host && row.current_peer && peer.support_ready && row.viewing;
    row.files_ready = peer.files_channel_open;
    row.peer_clipboard_off = peer.clipboard_blocked;
    v.participants.push_back(std::move(row));
  }
  std::stable_sort(v.participants.begin(), v.participants.end(),
                   [](const ParticipantView& a, const ParticipantView& b) { return a.key < b.key; });

  v.notice = call.reconnecting ? std::string(kReconnectingNotice) : call.status_text;
  v.handover_targets = call.handover_targets;
  v.diagnostics = call.diagnostics;
  // The address the connection was recorded under (the host's PC ID once known), else a typed PC
  // ID: an agent who joined by code can then rejoin by PC ID.
  if (call.recorded_address && is_pc_id(*call.recorded_address)) {
    v.pc_id = call.recorded_address;
  } else if (is_pc_id(call.target)) {
    v.pc_id = call.target;
  }
  v.peer_label = call.contact_label;

  // A new code is offered to a customer whose code the server keeps ("stable").
  v.renew_offered = host && !call.console_bound && call.stable;
  v.server_unanswered = call.degraded;
  if (auto r = call.renew_pending) v.renewing = *r >= now || whole_seconds(elapsed_ms(*r, now)) < 10;
  v.clipboard_off = call.clipboard_off;
  v.clipboard_available = call.has_view && !call.fixture && !call.console_bound && !call.peer_is_console;
  v.ended = false;
  v.paused = call.paused;
  v.host_waits_for_user = call.host_announced;
  v.control_pending = call.control_request_pending;
  v.control_elsewhere = !host && call.control_elsewhere;
  v.history_session = call.history_session;
  v.relayed = !host && !call.reconnecting && call.path_kind == kPathRelayed;
  if (!v.server_unanswered && !v.paused && call.peer_quiet) {
    auto at = call.peer_quiet_at;
    v.low_change = !at || *at >= now || whole_seconds(elapsed_ms(*at, now)) < 2;
  }
  return v;
}

}  // namespace tir
