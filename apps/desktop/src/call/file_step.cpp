#include "call/file_step.h"

#include <array>

#include "base/hex.h"
#include "base/json.h"
#include "call/call_state.h"
#include "call/control.h"

namespace tir {

namespace {

inline constexpr std::string_view kPrepareFailedPrefix = "파일 준비 실패 · ";

bool lease_withheld(const CallState& call) {
  return call.paused || call.fixture || (call.shared_flag && call.shared_flag->on.load());
}

}  // namespace

void file_clipboard_set_lease(CallState& call, std::optional<std::string> holder) {
  auto& fc = call.control.file_clipboard;
  if (fc.holder == holder) return;
  call.control.files->clipboard_reset();
  fc.lease.clear();
  fc.holder = std::move(holder);
  fc.baseline = call.control.files->clipboard_sequence();
}

Task<void> send_clip_access(CallState& call) {
  // 1.
  if (call.console_bound || call.peer_is_console) co_return;
  auto& fc = call.control.file_clipboard;
  // 3. Agent PC.
  if (!call.is_host) {
    if (fc.holder && !clipboard_allowed_for(call, *fc.holder)) file_clipboard_set_lease(call, std::nullopt);
    co_return;
  }
  // 2, 4. Customer PC: the target.
  std::optional<std::string> target;
  if (call.control_holder) {
    target = call.control_holder;
  } else if (!call.has_view) {
    // The only ready peer, when there is exactly one.
    for (const auto& [id, p] : call.peers) {
      if (!p.ready) continue;
      if (target) {
        target.reset();
        break;
      }
      target = id;
    }
  }
  if (lease_withheld(call)) target.reset();
  // 5.
  if (target) {
    const RemotePeer* p = call.peer(*target);
    if (!clipboard_allowed_for(call, *target) || !p || !p->ready || !p->admitted() || !open_clipboard_channel(call, *target))
      target.reset();
  }
  // 6.
  if (fc.holder == target) co_return;
  // 7.
  if (fc.holder) {
    if (auto old = open_clipboard_channel(call, *fc.holder))
      (void)channel_send(call, old, kClipAccessWithdrawText);
  }
  // 8.
  file_clipboard_set_lease(call, target);
  // 9.
  if (!target) co_return;
  auto channel = open_clipboard_channel(call, *target);
  if (!channel) co_return;
  // 10.
  std::array<unsigned char, 16> bytes{};
  if (!call.env.platform.random || !call.env.platform.random(bytes)) {
    file_clipboard_set_lease(call, std::nullopt);
    co_return;
  }
  // 11, 12.
  fc.lease = to_hex(ByteView(bytes.data(), bytes.size()));
  const nlohmann::json access = {{"lease", fc.lease}, {"type", "clip-access"}};
  if (!channel_send(call, channel, to_json_text(access))) file_clipboard_set_lease(call, std::nullopt);
}

Task<void> call_file_step_run(CallState& call) {
  call.assert_on_strand();
  // 1.
  if (call.paused) co_return;
  auto& files = *call.control.files;
  // 2.
  for (auto& [id, rec] : call.peers) {
    if (!rec.link || !rec.link->files_channel || !files.has_prepared_work(id)) continue;
    const auto& channel = rec.link->files_channel;
    if (auto r = files.handle_prepared(id, channel); !r) {
      // Console modes show nothing but their output, so the failure goes to standard error too.
      call.print_error("파일: " + r.error().text());
      call.status = std::string(kPrepareFailedPrefix) + r.error().text();
      (void)files.cancel(id, channel);
    }
  }
  // 3.
  co_await send_clip_access(call);
  // 4.
  const auto& holder = call.control.file_clipboard.holder;
  if (!holder) co_return;
  auto channel = open_clipboard_channel(call, *holder);
  if (!channel) co_return;
  // 5. Offered files learn of progress on every step, so a reader waits on a stalled transfer only
  // while the steps stop.
  if (!files.clipboard_has_prepared_work()) {
    files.clipboard_note_progress();
    co_return;
  }
  if (auto r = files.clipboard_handle_prepared(channel); r) {
    files.clipboard_note_progress();
  } else {
    call.status = std::string(kPrepareFailedPrefix) + r.error().text();
    (void)files.clipboard_cancel_pending(channel);
  }
}

}  // namespace tir
