// The window's senders towards a running session: text commands on the session's call-event
// queue (never waiting), and the guard that announces a modal dialog of this PC.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/queue.h"
#include "signaling/call_event.h"

namespace tir {

inline constexpr std::size_t kSessionCommandCapacity = 128;
inline constexpr std::string_view kCommandNotDeliveredText = "요청을 전달하지 못했습니다. 다시 시도하세요.";
inline constexpr std::string_view kDialogNoRoomText = "잠시 뒤 다시 시도하세요.";

// "word key" (the key empty when no participant is selected: "word "). No queue: nothing is sent.
Status ui_send_session_command(const Sender<CallEvent>* commands, std::string_view word,
                               std::string_view participant_key);

// Sent "local-dialog" with a slot kept for "dialog-closed", which goes out when the guard is
// released, by whatever path.
class LocalDialogGuard {
 public:
  LocalDialogGuard(LocalDialogGuard&& o) noexcept
      : closing_(std::exchange(o.closing_, std::nullopt)), open_count_(std::move(o.open_count_)) {}
  LocalDialogGuard& operator=(LocalDialogGuard&&) noexcept;
  ~LocalDialogGuard();

 private:
  friend Result<LocalDialogGuard> ui_begin_local_dialog(const Sender<CallEvent>& commands,
                                                        std::shared_ptr<std::atomic<int>> open_count);
  LocalDialogGuard(SendPermit<CallEvent> closing, std::shared_ptr<std::atomic<int>> open_count);
  void finish();
  std::optional<SendPermit<CallEvent>> closing_;
  std::shared_ptr<std::atomic<int>> open_count_;
};

// `open_count` (optional) counts the guards that are open, for the session task's restarts.
Result<LocalDialogGuard> ui_begin_local_dialog(const Sender<CallEvent>& commands,
                                               std::shared_ptr<std::atomic<int>> open_count = nullptr);

}  // namespace tir
