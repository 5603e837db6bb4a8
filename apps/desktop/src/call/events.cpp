#include "call/events.h"

#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.h"
#include "base/log.h"
#include "base/message.h"
#include "call/call_state.h"
#include "call/commands.h"
#include "call/control.h"
#include "call/control_dispatch.h"
#include "call/descriptions.h"
#include "call/file_step.h"
#include "call/joining.h"
#include "call/profile_jobs.h"
#include "profile/device.h"
#include "call/link_router.h"

namespace tir {

namespace {

inline constexpr std::string_view kViewerFailedPrefix = "상담 화면을 열 수 없습니다. ";
inline constexpr std::string_view kPausedTransferText = "일시정지 중에는 전송할 수 없습니다.";
inline constexpr std::string_view kPeerGoneText = "상대방의 연결이 종료되었습니다.";
inline constexpr std::string_view kFileChannelClosedText = "파일 채널이 닫혔습니다.";
inline constexpr std::string_view kOfferChangedText = "파일 요청이 변경되었습니다. 다시 확인해 주세요.";
inline constexpr std::string_view kFileErrorLinePrefix = "파일: ";
inline constexpr std::string_view kFileErrorStatusPrefix = "파일 전송 오류 · ";
inline constexpr std::string_view kFileClipboardUnavailableText =
    "이 참가자는 파일 클립보드를 사용할 수 없습니다. 양쪽 앱과 세션 상태를 확인하세요.";
inline constexpr std::string_view kCheckRemoteScreenText = "원격 화면을 다시 확인하세요.";
inline constexpr std::string_view kQualitySaveFailedPrefix = "화질 설정 저장 실패 · ";

// The first participant of the call (the agent PC has only the customer).
Participant* only_participant(CallState& call) { return call.first_participant(); }

Task<Result<bool>> on_clipboard_channel_ready(CallState& call, ev::ClipboardChannelReady e) {
  Participant* p = find_participant(call, e.peer_id);
  if (p && !p->clipboard_files_channel) {
    p->clipboard_files_channel = std::move(e.channel);
  } else if (e.channel) {
    co_await e.channel->close();
  }
  co_return true;
}

Task<Result<bool>> on_clipboard_message(CallState& call, ev::ClipboardChannelMessage e) {
  Participant* p = find_participant(call, e.peer_id);
  auto channel = e.channel.lock();
  if (!p || !channel || channel != p->clipboard_files_channel) co_return true;
  // The lease follows the current participants before the message is looked at.
  co_await send_clip_access(call);
  auto r = call.control.files->handle_clipboard_message(call, e.peer_id, e.is_string, std::span(e.data));
  if (!r) {
    call.status = r.error().text();
    if (call.control.file_clipboard.holder == e.peer_id) {
      if (auto ch = open_clipboard_channel(call, e.peer_id)) (void)call.control.files->clipboard_cancel_pending(ch);
    }
  }
  co_await send_clip_access(call);
  co_return true;
}

Task<Result<bool>> on_virtual_files(CallState& call, ev::VirtualFilesRequested e) {
  co_await send_clip_access(call);
  auto& files = *call.control.files;
  const auto offer = files.clipboard_offer_id();
  if (!offer || *offer != e.offer_id) co_return true;
  const auto& holder = call.control.file_clipboard.holder;
  auto channel = holder ? open_clipboard_channel(call, *holder) : nullptr;
  if (!call.paused && files.paste_target_in_front()) {
    // Without a holder's open channel nobody can send the files: the request is left alone.
    if (!channel) co_return true;
    if (auto r = files.clipboard_accept_offer(channel); !r) call.status = r.error().text();
  } else if (channel) {
    if (auto r = files.clipboard_cancel_pending(channel); !r) call.status = r.error().text();
  }
  co_return true;
}

Task<Result<bool>> on_file_request(CallState& call, ev::FileRequest e) {
  auto run = [&]() -> Status {
    if (call.paused) return fail(std::string(kPausedTransferText));
    Participant* p = find_participant(call, e.peer_id);
    if (!p) return fail(std::string(kPeerGoneText));
    if (!p->files_channel) return fail(std::string(kFileChannelClosedText));
    auto& files = *call.control.files;
    switch (e.kind) {
      case ev::FileRequest::Kind::Send:
        return files.start_send(e.peer_id, std::move(e.paths));
      case ev::FileRequest::Kind::AcceptOffer:
        if (!files.offer_is_pending(e.peer_id, e.offer)) return fail(std::string(kOfferChangedText));
        return files.accept_offer(e.peer_id, std::move(e.folder));
      case ev::FileRequest::Kind::AcceptBatch:
        return files.accept_batch(e.peer_id, e.batch, std::move(e.folder));
    }
    return {};
  };
  if (auto r = run(); !r) call.status = r.error().text();
  co_return true;
}

Task<Result<bool>> on_channel_ready(CallState& call, ev::ChannelReady e) {
  Participant* p = find_participant(call, e.peer_id);
  if (!p) co_return true;
  if (e.is_files) {
    if (p->paused) p->paused->store(call.paused);
    call.control.files->set_paused(e.peer_id, call.paused);
    p->files_channel = std::move(e.channel);
  } else {
    if (p->control_channel) call.peer(e.peer_id)->clipboard_announced = false;
    p->control_channel = std::move(e.channel);
  }
  co_return true;
}

bool is_batch_cap(std::span<const unsigned char> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  auto parsed = parse_message(text);
  if (!parsed || !parsed->is_object()) return false;
  if (msg_type(*parsed) != "batch-cap") return false;
  return msg_u64(*parsed, "fileClipboard") == 1u;
}

Task<Result<bool>> on_channel_message(CallState& call, ev::ChannelMessage e) {
  if (e.is_files) {
    Participant* p = find_participant(call, e.peer_id);
    if (!p) co_return true;
    if (call.is_host && e.is_string && is_batch_cap(e.data)) {
      request_clipboard_files_channel(call, co_await asio::this_coro::executor, e.peer_id);
      p = find_participant(call, e.peer_id);
      if (!p) co_return true;
    }
    auto r = call.control.files->handle_channel_message(call, e.peer_id, e.is_string, std::span(e.data));
    if (!r) {
      call.print_error(std::string(kFileErrorLinePrefix) + r.error().text());
      call.status = std::string(kFileErrorStatusPrefix) + r.error().text();
      if ((p = find_participant(call, e.peer_id))) (void)call.control.files->cancel(e.peer_id, p->files_channel);
    }
    co_return true;
  }
  if (!e.is_string || e.data.size() > kMaxChannelMessageBytes) co_return true;
  const std::string_view text(reinterpret_cast<const char*>(e.data.data()), e.data.size());
  auto parsed = parse_message(text);
  if (!parsed) co_return true;
  auto r = co_await control_channel_dispatch(call, e.peer_id, *parsed);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return true;
}

// The control holder said its text clipboard sharing is off.
bool holder_blocks_clipboard(const CallState& call) {
  const RemotePeer* holder = call.peer(*call.control_holder);
  return holder && holder->clipboard_blocked;
}

// Agent side: ctrl+C and ctrl+V go through the file clipboard first. True when the chord was
// taken (a paste or "clip-copy" started, or an error).
bool file_clipboard_chord(CallState& call, const nlohmann::json& value, bool& forward) {
  forward = true;
  if (msg_type(value) != "chord" || !msg_true(value, "ctrl") || msg_true(value, "alt") || msg_true(value, "shift"))
    return false;
  const std::string* key = msg_string(value, "key");
  if (!key || (*key != "C" && *key != "V")) return false;
  auto& window = call.env.platform.clipboard;
  if (call.peer_is_console || call.clipboard_off ||
      (call.control_holder && holder_blocks_clipboard(call)) ||
      (window && !window->foreground_is_own_ui())) {
    forward = false;
    return true;
  }
  if (!window) return false;
  auto& files = *call.control.files;
  const auto& lease = call.control.file_clipboard;
  auto error = [&](std::string_view text) {
    call.status = std::string(text);
    forward = false;
    return true;
  };
  if (*key == "V") {
    if (!files.clipboard_has_files()) return false;
    auto list = files.read_drop_list();
    if (!list) return error(list.error().text());
    if (!*list) return false;
    auto channel = lease.holder ? open_clipboard_channel(call, *lease.holder) : nullptr;
    if (!channel) return error(kFileClipboardUnavailableText);
    const auto frame = msg_u64(value, "frame");
    if (!frame) return error(kCheckRemoteScreenText);
    if (auto r = files.clipboard_start_paste(channel, frame, std::move(**list), lease.lease, call.now()); !r)
      return error(r.error().text());
    forward = false;
    return true;
  }
  // "C".
  auto channel = lease.holder ? open_clipboard_channel(call, *lease.holder) : nullptr;
  if (call.control_holder || !channel) return false;
  const auto frame = msg_u64(value, "frame");
  if (!frame) return error(kCheckRemoteScreenText);
  const nlohmann::json copy = {{"frame", *frame}, {"lease", lease.lease}, {"type", "clip-copy"}};
  (void)channel_send(call, channel, to_json_text(copy));
  forward = false;
  return true;
}

Task<Result<bool>> on_viewer_input(CallState& call, ev::ViewerInput e) {
  if (call.is_host || call.paused) co_return true;
  nlohmann::json& value = e.value;
  if (!value.is_object()) co_return true;
  // 1. Epoch rule.
  if (auto it = value.find("epoch"); it != value.end()) {
    if (auto epoch = msg_u64(value, "epoch")) {
      if (!call.control_holder || *epoch != call.control_epoch) co_return true;
    } else if (call.control_holder) {
      co_return true;
    }
  }
  // 2.
  if (call.control_holder && find_participant(call, *call.control_holder))
    call.control.files->extend_interactive_window(*call.control_holder, std::chrono::milliseconds(350));
  // 3.
  bool forward = true;
  if (file_clipboard_chord(call, value, forward) || !forward) co_return true;
  // 4.
  if (!call.control_holder) co_return true;
  Participant* holder = find_participant(call, *call.control_holder);
  if (!holder || !holder->control_channel) co_return true;
  const bool paste = msg_type(value) == "chord" && msg_true(value, "ctrl") && !msg_true(value, "alt") &&
                     !msg_true(value, "shift") && msg_string(value, "key") && *msg_string(value, "key") == "V";
  if (paste && call.env.platform.clipboard) {
    auto sent = call.control.files->send_local_text(call.control.text_clipboard, call.control_epoch,
                                                     holder->control_channel, true);
    if (!sent) {
      call.status = sent.error().text();
      co_return true;
    }
    value["syncedPaste"] = true;
    value["epoch"] = call.control_epoch;
  }
  (void)channel_send(call, holder->control_channel, to_json_text(value));
  co_return true;
}

Task<Result<bool>> on_viewer_request(CallState& call, ev::ViewerRequest e) {
  if (call.is_host) co_return true;
  const nlohmann::json& value = e.value;
  if (call.has_view && !call.peer_is_console && msg_type(value) == "quality") {
    const std::string* mode_text = msg_string(value, "mode");
    if (auto mode = mode_text ? parse_quality_mode(*mode_text) : std::nullopt) {
      call.connection_recorded = true;
      record_connection_history(call);
      if (call.host_identity && is_pc_id(call.host_identity->pc_id) && call.env.profile.set_contact_quality &&
          call.jobs && call.env.blocking) {
        call.jobs->post(call.env.blocking->executor(),
                        [set = call.env.profile.set_contact_quality, server = call.server,
                         pc = call.host_identity->pc_id, m = *mode]() -> std::optional<ProfileJobFailure> {
                          auto r = set(server, pc, m);
                          if (r) return std::nullopt;
                          return ProfileJobFailure{std::string(kQualitySaveFailedPrefix) + r.error().text(), std::nullopt};
                        });
      }
    }
  }
  for (auto& [id, rec] : call.peers) {
    if (!rec.link || !rec.link->control_channel) continue;
    (void)channel_send(call, rec.link->control_channel, to_json_text(value));
    break;
  }
  co_return true;
}

}  // namespace

Task<Result<bool>> handle_call_event(CallState& call, CallEvent event) {
  // Calls without file transfer drop file traffic unread.
  if (call.console_bound || call.peer_is_console) {
    const bool files_event = std::holds_alternative<ev::ClipboardChannelReady>(event) ||
                             std::holds_alternative<ev::ClipboardChannelMessage>(event) ||
                             std::holds_alternative<ev::VirtualFilesRequested>(event) ||
                             std::holds_alternative<ev::FileRequest>(event) ||
                             std::holds_alternative<ev::FilePicked>(event);
    const auto* ready = std::get_if<ev::ChannelReady>(&event);
    const auto* message = std::get_if<ev::ChannelMessage>(&event);
    if (files_event || (ready && ready->is_files) || (message && message->is_files)) co_return true;
  }

  if (auto* e = std::get_if<ev::DescriptionOutcome>(&event)) co_return co_await handle_description_ready(call, std::move(*e));
  if (auto* e = std::get_if<ev::ClipboardChannelReady>(&event))
    co_return co_await on_clipboard_channel_ready(call, std::move(*e));
  if (auto* e = std::get_if<ev::ClipboardChannelMessage>(&event)) co_return co_await on_clipboard_message(call, std::move(*e));
  if (auto* e = std::get_if<ev::VirtualFilesRequested>(&event)) co_return co_await on_virtual_files(call, *e);
  if (auto* e = std::get_if<ev::KeyFrameRequest>(&event)) {
    if (Participant* p = call.is_host ? nullptr : only_participant(call); p && p->peer) {
      if (auto asked = p->peer->request_key_frame(e->media_ssrc); !asked) {
        log_debug("video", "key frame request failed: ", asked.error());
      } else {
        log_debug("video", "key frame requested of ", e->media_ssrc);
      }
    }
    co_return true;
  }
  if (auto* e = std::get_if<ev::SelectMonitor>(&event)) {
    if (Participant* p = call.is_host ? nullptr : only_participant(call)) {
      const nlohmann::json select = {{"id", e->monitor_id}, {"type", "select-monitor"}};
      (void)channel_send(call, p->control_channel, to_json_text(select));
    }
    co_return true;
  }
  if (std::holds_alternative<ev::Command>(event) || std::holds_alternative<ev::FilePicked>(event)) {
    // A file dialog's answer finishes the command that opened it, and fails the same way.
    Result<bool> r = true;
    if (auto* c = std::get_if<ev::Command>(&event)) {
      r = co_await call_run_command(call, c->line);
    } else {
      r = co_await call_file_picked(call, std::move(std::get<ev::FilePicked>(event)));
    }
    if (r) co_return *r;
    call.print_error(r.error().text());
    call.status = r.error().text();
    co_return true;
  }
  if (auto* e = std::get_if<ev::FileRequest>(&event)) co_return co_await on_file_request(call, std::move(*e));
  if (auto* e = std::get_if<ev::ViewerClosed>(&event)) co_return fail(std::string(kViewerFailedPrefix) + e->text);
  if (auto* e = std::get_if<ev::ChannelReady>(&event)) co_return co_await on_channel_ready(call, std::move(*e));
  if (auto* e = std::get_if<ev::ChannelMessage>(&event)) co_return co_await on_channel_message(call, std::move(*e));
  if (auto* e = std::get_if<ev::ViewerInput>(&event)) co_return co_await on_viewer_input(call, std::move(*e));
  if (auto* e = std::get_if<ev::ViewerRequest>(&event)) co_return co_await on_viewer_request(call, std::move(*e));
  if (auto* e = std::get_if<ev::ChannelFailed>(&event)) {
    // The channel is closed already; its slot keeps the closed handle, so sends on it fail.
    call.print_error(e->text);
    call.status = std::move(e->text);
    co_return true;
  }
  if (auto* e = std::get_if<ev::ProfileJobFailed>(&event)) {
    if (e->end_error) co_return std::unexpected(std::move(*e->end_error));
    call.status = std::move(e->notice);
    co_return true;
  }
  co_return true;
}

}  // namespace tir
