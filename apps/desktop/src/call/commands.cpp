#include "call/commands.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "call/admission.h"
#include "call/call_state.h"
#include "call/clipboard_settings.h"
#include "call/control.h"
#include "call/control_dispatch.h"
#include "call/file_step.h"
#include "call/support_state.h"

namespace tir {

namespace {

inline constexpr std::string_view kPausedTransferText = "일시정지 중에는 전송할 수 없습니다.";
inline constexpr std::string_view kUnknownTargetText = "상대 ID 앞부분을 입력하세요. list 명령으로 확인할 수 있습니다.";
inline constexpr std::string_view kFileChannelConnectingText = "파일 채널 연결 중";
inline constexpr std::string_view kNothingToRetryText = "다시 보낼 항목이 없습니다.";
inline constexpr std::string_view kConnectingText = "연결 중";
inline constexpr std::string_view kNoPickerText = "파일 선택 창을 열 수 없습니다. 명령에 경로를 함께 입력하세요.";
inline constexpr std::string_view kPasteCancelledText = "파일 붙여넣기를 취소했습니다.";
inline constexpr std::string_view kConnectCancelledText = "선택한 상담원의 연결 준비를 취소했습니다.";
inline constexpr std::string_view kControlRequestedText = "고객에게 제어 승인을 요청했습니다.";
inline constexpr std::string_view kPausedText = "원격지원을 일시정지했습니다.";
inline constexpr std::string_view kResumedText = "원격지원을 재개했습니다.";
inline constexpr std::string_view kClipboardOffText = "텍스트와 탐색기 파일 공유를 껐습니다. 수동 파일 전송은 가능합니다.";
inline constexpr std::string_view kClipboardOnText = "클립보드 공유를 켰습니다.";
inline constexpr std::string_view kCustomerName = "고객";
inline constexpr auto kRenewHoldOff = std::chrono::seconds(10);

bool has_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    if (white_space_at_start(s.substr(i)) > 0) return true;
  return false;
}

// The next token of `rest` (after any run of Unicode white space: a Korean input method types
// U+3000); `rest` keeps what follows it.
std::string_view next_token(std::string_view& rest) {
  while (const std::size_t n = white_space_at_start(rest)) rest.remove_prefix(n);
  std::size_t end = 0;
  while (end < rest.size() && white_space_at_start(rest.substr(end)) == 0) ++end;
  std::string_view token = rest.substr(0, end);
  rest.remove_prefix(end);
  return token;
}

// The peer's join request names a deadline for the customer's decision.
bool waits_for_approval(const CallState& call, std::string_view peer_id) {
  const RemotePeer* p = call.peer(peer_id);
  return p && p->agent.request && p->agent.request->deadline;
}

Result<bool> help(CallState& call) {
  if (call.env.console.out) call.env.console.out(kCommandHelpLine);
  return true;
}

// "pause" on the customer side: a toggle.
Task<Result<bool>> toggle_pause(CallState& call) {
  // 1.
  call.paused = !call.paused;
  if (call.shared_flag) call.shared_flag->on.store(call.paused);
  // 2.
  if (call.paused) {
    for (auto& [id, p] : call.peers) p.agent.control_request_queued = false;
    if (call.control_holder) {
      if (const RemotePeer* holder = call.peer(*call.control_holder); holder && holder->support_ready) {
        call.pending_control_request = call.control_holder;
      } else {
        call.pending_control_request.reset();
      }
    }
    if (auto r = revoke_control(call); !r) co_return std::unexpected(std::move(r.error()));
  }
  // 3 - 5.
  participants_set_paused(call);
  co_await send_clip_access(call);
  co_await support_broadcast_state(call);
  // 6.
  if (call.control.drop_captures) call.control.drop_captures(call);
  for (auto& [id, rec] : call.peers) {
    if (!rec.link) continue;
    rec.link->first_frame.reset();
    rec.link->last_frame.reset();
    rec.link->refresh = true;
  }
  // 7.
  call.status = std::string(call.paused ? kPausedText : kResumedText);
  co_return true;
}

Task<Result<bool>> clipboard_switch(CallState& call, bool off) {
  // 1.
  call.clipboard_off = off;
  for (auto& [id, p] : call.peers) p.clipboard_announced = false;
  // 2.
  reset_text_baseline(call);
  // 3.
  co_await send_clipboard_settings(call);
  co_await send_clip_access(call);
  co_await send_clip_hello(call);
  // 4.
  call.status = std::string(off ? kClipboardOffText : kClipboardOnText);
  co_return true;
}

// Opens the file dialog on the blocking pool and hands its answer back to the session as an event:
// the session goes on (media, signaling, other commands) while the user chooses.
Task<void> pick_file_task(BlockingPool& pool, FilePicker picker, FilePick pick, std::string word, std::string target,
                          Sender<CallEvent> events) {
  auto job = [picker = std::move(picker), pick] { return picker(pick); };  // named: see task.h
  Result<std::optional<std::string>> chosen = std::nullopt;
  try {
    chosen = co_await blocking(pool, std::move(job));
  } catch (const std::exception& e) {
    if (is_aborted(std::current_exception())) throw;
    chosen = fail(Error(std::string(kNoPickerText)).with_cause(e.what()));
  }
  // Built apart: g++ 12 destroys an aggregate temporary of a co_await expression twice.
  CallEvent event{ev::FilePicked{std::move(word), std::move(target), std::move(chosen)}};
  (void)co_await events.send(std::move(event));
}

// Steps 4 to 6 of a file command, with the path typed or chosen.
Result<bool> file_command_on(CallState& call, std::string_view word, const std::string& target,
                             const std::string& path) {
  auto& files = *call.control.files;
  // 4.
  Participant* p = find_participant(call, target);
  if (!p) return fail(std::string(kUnknownTargetText));
  if (!p->files_channel) return fail(std::string(kFileChannelConnectingText));
  // 5, 6.
  Status r;
  if (word == "send") {
    r = files.start_send(target, std::vector<std::string>{path});
  } else if (word == "receive") {
    r = files.has_pending_batch(target) ? files.accept_batch(target, nullptr, path) : files.accept_offer(target, path);
  } else if (word == "retry") {
    // Retry starts only when nothing runs or waits for the participant (the send gate's test).
    if (files.active(target) || !files.has_retry_items(target)) return fail(std::string(kNothingToRetryText));
    r = files.retry(target);
  } else {  // "cancel"
    if (files.active(target)) {
      r = files.cancel(target, p->files_channel);
    } else if (call.control.file_clipboard.holder == target && files.clipboard_busy()) {
      if (auto ch = open_clipboard_channel(call, target)) {
        r = files.clipboard_cancel_pending(ch);
        if (r) call.status = std::string(kPasteCancelledText);
      }
    } else {
      r = files.cancel(target, p->files_channel);
    }
  }
  if (!r) return std::unexpected(std::move(r.error()));
  return true;
}

Task<Result<bool>> file_command(CallState& call, std::string_view word, const CommandLine& cmd) {
  auto& files = *call.control.files;
  const bool transfer = word == "send" || word == "receive";
  // 1.
  if (call.paused && (transfer || word == "retry")) co_return fail(std::string(kPausedTransferText));
  // 2.
  const std::string target = resolve_target(call, cmd.argument);
  if (!find_participant(call, target)) co_return fail(std::string(kUnknownTargetText));
  // 3.
  if (transfer && cmd.path.empty()) {
    // Without a dialog the command fails before it takes control away.
    if (!call.control.pick_file || !call.env.blocking) co_return fail(std::string(kNoPickerText));
    if (call.is_host) {
      if (auto r = revoke_control(call); !r) co_return std::unexpected(std::move(r.error()));
    }
    const FilePick pick = word == "send"                      ? FilePick::OpenFile
                          : files.has_pending_batch(target) ? FilePick::SaveFolder
                                                            : FilePick::SaveFile;
    // The command goes on when the dialog's answer arrives (call_file_picked).
    call.tasks.spawn(co_await asio::this_coro::executor,
                     pick_file_task(*call.env.blocking, call.control.pick_file, pick, std::string(word), target,
                                    call.events));
    co_return true;
  }
  co_return file_command_on(call, word, target, cmd.path);
}

}  // namespace

CommandLine parse_command_line(std::string_view line) {
  CommandLine cmd;
  std::string_view rest = line;
  cmd.word = std::string(next_token(rest));
  cmd.argument = std::string(next_token(rest));
  std::string_view path = trim_white_space(rest);
  if (!has_space(path)) {
    while (!path.empty() && path.front() == '"') path.remove_prefix(1);
    while (!path.empty() && path.back() == '"') path.remove_suffix(1);
  } else if (path.size() >= 2 && path.front() == '"' && path.back() == '"') {
    path = path.substr(1, path.size() - 2);
  }
  cmd.path = std::string(path);
  return cmd;
}

std::string resolve_target(const CallState& call, std::string_view argument) {
  const std::string* match = nullptr;
  std::size_t count = 0;
  for (const auto& [id, p] : call.peers) {
    if (p.link && std::string_view(id).starts_with(argument)) {
      match = &id;
      ++count;
    }
  }
  return count == 1 ? *match : std::string(argument);
}

Task<Result<bool>> call_file_picked(CallState& call, ev::FilePicked picked) {
  if (!picked.chosen) co_return std::unexpected(std::move(picked.chosen.error()));
  if (!*picked.chosen) co_return true;  // cancelled
  // The session went on while the dialog was open: a pause since then refuses the transfer.
  if (call.paused) co_return fail(std::string(kPausedTransferText));
  co_return file_command_on(call, picked.word, picked.target, **picked.chosen);
}

Task<Result<bool>> call_run_command(CallState& call, std::string_view line) {
  const CommandLine cmd = parse_command_line(line);
  const std::string& word = cmd.word;
  const bool host = call.is_host;

  if (word == "exit" || word == "종료") co_return false;
  if (word == "list") {
    for (const auto& [id, p] : call.peers) {
      if (!p.link) continue;
      call.print_line(id + " " + (p.admitted() ? *p.agent.admitted_name : std::string(kCustomerName)));
    }
    co_return true;
  }
  if (word == "pause" && host) co_return co_await toggle_pause(call);
  if (word == "renew" && host && !call.console_bound) {
    const auto now = call.now();
    if (call.renew_pending && now >= *call.renew_pending && now - *call.renew_pending < kRenewHoldOff) co_return true;
    if (auto r = call.send_signal({{"type", "renew-invite"}}); !r) co_return std::unexpected(std::move(r.error()));
    call.renew_pending = now;
    co_return true;
  }
  if ((word == "approve" || word == "reject") && host) {
    if (auto r = decide_request(call, cmd.argument, word == "approve"); !r) co_return std::unexpected(std::move(r.error()));
    co_return true;
  }
  if (word == "control" && host) {
    if (auto r = grant_control(call, resolve_target(call, cmd.argument)); !r)
      co_return std::unexpected(std::move(r.error()));
    co_return true;
  }
  if (word == "deny-control" && host) {
    const std::string target = resolve_target(call, cmd.argument);
    if (RemotePeer* p = call.peer(target)) p->agent.control_request_queued = false;
    if (Participant* p = find_participant(call, target); p && p->control_channel) {
      if (auto r = channel_send(call, p->control_channel, kControlDeniedText); !r)
        co_return std::unexpected(std::move(r.error()));
    }
    co_return true;
  }
  if (word == "revoke" && host) {
    call.pending_control_request.reset();
    if (call.control_holder)
      if (RemotePeer* holder = call.peer(*call.control_holder)) holder->agent.password_proven = false;
    if (auto r = revoke_control(call); !r) co_return std::unexpected(std::move(r.error()));
    co_return true;
  }
  if (word == "cancel-connect" && host && waits_for_approval(call, cmd.argument)) {
    if (auto r = call.send_signal({{"to", cmd.argument}, {"type", "reject"}}); !r)
      co_return std::unexpected(std::move(r.error()));
    co_await remove_participant(call, cmd.argument);
    call.status = std::string(kConnectCancelledText);
    co_return true;
  }
  if (word == "local-dialog" && host) {
    call.local_dialog_open = true;
    control_release_held_input(call);
    co_return true;
  }
  if (word == "dialog-closed" && host) {
    call.local_dialog_open = false;
    co_return true;
  }
  if (word == "request" && !host && !call.any_peer([](const RemotePeer& p) { return p.one_step; }) &&
      !call.control_holder && !call.control_request_pending && !call.paused) {
    Participant* p = call.first_participant();
    if (!p || !p->control_channel) co_return fail(std::string(kConnectingText));
    if (auto r = channel_send(call, p->control_channel, kRequestControlText); !r)
      co_return std::unexpected(std::move(r.error()));
    call.control_request_pending = true;
    call.status = std::string(kControlRequestedText);
    co_return true;
  }
  if (word == "pass" && !host && !call.paused &&
      std::any_of(call.handover_targets.begin(), call.handover_targets.end(),
                  [&](const auto& t) { return t.first == cmd.argument; })) {
    if (call.control_holder) {
      if (Participant* p = find_participant(call, *call.control_holder); p && p->control_channel) {
        const nlohmann::json pass = {{"epoch", call.control_epoch}, {"to", cmd.argument}, {"type", "support-pass"}};
        (void)channel_send(call, p->control_channel, to_json_text(pass));
      }
    }
    co_return true;
  }
  if ((word == "clipboard-on" || word == "clipboard-off") && !call.console_bound && !call.peer_is_console)
    co_return co_await clipboard_switch(call, word == "clipboard-off");
  if (word == "send" || word == "receive" || word == "retry" || word == "cancel")
    co_return co_await file_command(call, word, cmd);
  co_return help(call);
}

}  // namespace tir
