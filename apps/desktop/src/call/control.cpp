#include "call/control.h"

#include <utility>

#include "base/json.h"
#include "call/admission.h"
#include "call/call_state.h"
#include "profile/contacts.h"
#include "rtc/message_channel.h"

namespace tir {

ControlState::ControlState()
    : files(std::make_shared<FileServices>()),
      load_contacts([] { return profile_load_contacts(); }),
      display_list(make_watch<std::optional<DisplayList>>(std::nullopt).first) {}

// ---- channels ----

Participant* find_participant(CallState& call, std::string_view peer_id) { return call.participant(peer_id); }

const Participant* find_participant(const CallState& call, std::string_view peer_id) {
  return call.participant(peer_id);
}

bool channel_open(const CallState&, const std::shared_ptr<MessageChannel>& channel) {
  return channel && channel->is_open();
}

Status channel_send(CallState&, const std::shared_ptr<MessageChannel>& channel, std::string_view text) {
  if (!channel) return fail("데이터 채널이 없습니다.");
  return channel->send_text(text);
}

std::shared_ptr<MessageChannel> open_clipboard_channel(const CallState& call, std::string_view peer_id) {
  const Participant* p = find_participant(call, peer_id);
  if (!p || !channel_open(call, p->clipboard_files_channel)) return nullptr;
  return p->clipboard_files_channel;
}

bool one_step_mode(const CallState& call) {
  return call.has_view && !call.fixture && !call.console_bound && !call.peer_is_console;
}

void publish_viewer_status(CallState& call) {
  if (call.is_host || !call.viewer_status) return;
  const ViewerStatus want = call.control_holder && !call.paused ? ViewerStatus::control(call.control_epoch)
                                                                 : ViewerStatus::none();
  call.viewer_status.send_if_modified([&](ViewerStatus& v) {
    if (v == want || v.kind == ViewerStatus::Kind::Detached) return false;
    v = want;
    return true;
  });
}

// ---- held input and the text clipboard ----

void release_held_local_input(CallState& call) {
  call.control.drag = DragState{};
  call.env.platform.input->release_held_button();
}

Status input_queue_release(CallState& call) {
  if (!call.console_source || !call.console_source->release_held_input()) {
    return fail(std::string(kConsoleQueueClosedText));
  }
  return {};
}

Status release_held_input_for_change(CallState& call) {
  if (call.console_source) return input_queue_release(call);
  if (!call.console_bound) release_held_local_input(call);
  return {};
}

void reset_text_baseline(CallState& call) {
  auto& text = call.control.text_clipboard;
  text.baseline = call.control.files->clipboard_sequence();
  text.pending.reset();
  text.synced = false;
}

// ---- grant and revoke ----

std::expected<void, GrantFailure> grant_control_checked(CallState& call, const std::string& peer_id) {
  // 1.
  const RemotePeer* peer = call.peer(peer_id);
  if (!call.is_host || call.paused || !peer || !peer->admitted()) {
    return std::unexpected(GrantFailure{Error(std::string(kSelectAdmittedAgentText))});
  }
  // 2.
  if (auto released = release_held_input_for_change(call); !released) {
    return std::unexpected(GrantFailure{std::move(released.error())});
  }
  // 3.
  Participant* p = find_participant(call, peer_id);
  if (!p || !p->control_channel) {
    return std::unexpected(GrantFailure{Error(std::string(kInputChannelConnectingText))});
  }
  // 4.
  call.clipboard_peer.reset();
  reset_text_baseline(call);
  // 5, 6.
  const std::uint64_t epoch = call.control_epoch + 1;
  const nlohmann::json granted = {{"epoch", epoch}, {"type", kGrantedType}};
  if (auto sent = channel_send(call, p->control_channel, to_json_text(granted)); !sent) {
    return std::unexpected(GrantFailure{std::move(sent.error())});
  }
  // 7.
  call.control_epoch = epoch;
  call.pending_control_request.reset();
  if (call.linked_count() >= 3) {
    call.control.priority_until = call.now() + kControllerPriority;
  } else {
    call.control.priority_until.reset();
  }
  call.control_holder = peer_id;
  if (RemotePeer* holder = call.peer(peer_id)) holder->agent.control_request_queued = false;
  // 8.
  if (auto queued = call.send_signal({{"to", peer_id}, {"type", "grant"}}); !queued) {
    return std::unexpected(GrantFailure{std::move(queued.error()), true});
  }
  // 9.
  call.print_line("GRANTED " + peer_id);
  return {};
}

Status grant_control(CallState& call, const std::string& peer_id) {
  auto r = grant_control_checked(call, peer_id);
  if (!r) return std::unexpected(std::move(r.error().error));
  return {};
}

Status revoke_control(CallState& call) {
  // 1.
  if (auto released = release_held_input_for_change(call); !released) return released;
  // 2.
  call.clipboard_peer.reset();
  reset_text_baseline(call);
  // 3.
  call.control_holder.reset();
  // 4.
  if (auto queued = call.send_signal({{"to", nullptr}, {"type", "grant"}}); !queued) return queued;
  // 5.
  call.print_line("REVOKED");
  return {};
}

Task<Status> decide_control_request(CallState& call, const std::string& peer_id) {
  // 1.
  RemotePeer* peer = call.peer(peer_id);
  if (peer && peer->one_step) co_return Status{};
  // 2.
  if (call.pending_control_request == peer_id) call.pending_control_request.reset();
  Participant* p = find_participant(call, peer_id);
  auto deny = [&] {
    if (Participant* q = find_participant(call, peer_id)) (void)channel_send(call, q->control_channel, kControlDeniedText);
  };
  // 3.
  if (peer && peer->agent.password_proven && !call.control_holder && !call.pending_control_request) {
    co_return grant_control(call, peer_id);
  }
  // 4.
  if (call.console_bound) {
    if (p) (void)channel_send(call, p->control_channel, kControlDeniedText);
    co_return Status{};
  }
  // 5.
  if (!peer || !peer->admitted()) co_return Status{};
  // 6.
  if (call.has_view) {
    peer->agent.control_request_queued = true;
    co_return Status{};
  }
  // 7. The console modes ask in the question box; the loop waits for the answer.
  std::string question = *peer->agent.admitted_name + std::string(kControlQuestionSuffix);
  const bool yes = co_await ask_customer_approval(call, std::move(question));
  if (!yes) {
    deny();
    co_return Status{};
  }
  auto granted = grant_control_checked(call, peer_id);
  if (!granted) {
    // A grant that is in effect (only the server notice failed) is not denied to the agent.
    if (!granted.error().in_effect) deny();
    call.print_error(std::string(kControlRequestFailedPrefix) + granted.error().error.text());
  }
  co_return Status{};
}

// ---- hooks of the call half ----

Task<Status> control_revoke_before_question(CallState& call) { co_return revoke_control(call); }

void control_forget_peer(CallState& call, std::string_view peer_id) {
  std::erase_if(call.handover_targets, [&](const auto& entry) { return entry.first == peer_id; });
  call.control.last_support.reset();
  if (call.control.file_clipboard.holder == peer_id) file_clipboard_set_lease(call, std::nullopt);
}

void control_release_held_input(CallState& call) {
  if (call.console_source) {
    if (!call.console_source->release_held_input()) call.console_source.reset();
    return;
  }
  if (call.console_bound) return;
  release_held_local_input(call);
}

void control_reset_diagnostics(CallState& call) {
  call.path_kind = 0;
  call.control.diag.last_sample.reset();
  call.control.last_rtt.reset();
}

}  // namespace tir
