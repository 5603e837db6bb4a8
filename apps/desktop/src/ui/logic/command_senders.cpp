#include "ui/logic/command_senders.h"

#include <utility>

namespace tir {

Status ui_send_session_command(const Sender<CallEvent>* commands, std::string_view word,
                               std::string_view participant_key) {
  if (commands == nullptr || !*commands) return {};
  std::string line(word);
  line += ' ';
  line += participant_key;
  Sender<CallEvent> tx = *commands;
  auto sent = tx.try_send(CallEvent{ev::Command{std::move(line)}});
  if (!sent) return fail(std::string(kCommandNotDeliveredText));
  return {};
}

Result<LocalDialogGuard> ui_begin_local_dialog(const Sender<CallEvent>& commands,
                                               std::shared_ptr<std::atomic<int>> open_count) {
  if (!commands) return fail(std::string(kDialogNoRoomText));
  Sender<CallEvent> tx = commands;
  auto closing = tx.try_reserve();
  if (!closing) return fail(std::string(kDialogNoRoomText));
  auto opening = tx.try_reserve();
  if (!opening) return fail(std::string(kDialogNoRoomText));
  if (!opening->send(CallEvent{ev::Command{"local-dialog"}})) return fail(std::string(kDialogNoRoomText));
  return LocalDialogGuard(std::move(*closing), std::move(open_count));
}

LocalDialogGuard::LocalDialogGuard(SendPermit<CallEvent> closing, std::shared_ptr<std::atomic<int>> open_count)
    : closing_(std::move(closing)), open_count_(std::move(open_count)) {
  if (open_count_) open_count_->fetch_add(1);
}

LocalDialogGuard& LocalDialogGuard::operator=(LocalDialogGuard&& o) noexcept {
  if (this != &o) {
    finish();
    closing_ = std::move(o.closing_);
    o.closing_.reset();
    open_count_ = std::move(o.open_count_);
  }
  return *this;
}

LocalDialogGuard::~LocalDialogGuard() { finish(); }

void LocalDialogGuard::finish() {
  if (!closing_) return;
  if (open_count_) open_count_->fetch_sub(1);
  open_count_.reset();
  (void)closing_->send(CallEvent{ev::Command{"dialog-closed"}});
  closing_.reset();
}

}  // namespace tir
