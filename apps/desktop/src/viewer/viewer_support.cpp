#include "viewer/viewer_support.h"

#include "platform/viewer_window.h"
#include "viewer/viewer_canvas.h"
#include "viewer/viewer_panel_layout.h"
#include "viewer/viewer_run.h"

namespace tir {

ViewerCommandRoute viewer_command_route(int id) {
  using namespace viewer_ctl;
  if (zoom_for_command(id)) return ViewerCommandRoute::Window;
  switch (id) {
    case kZoom:
    case kFullScreen:
    case kToolbarToggle:
    case kDiagnostics:
    case kFiles:
    case kMemo:
    case kPanelClose:
    case kPanelToggle:
    case kCopy:
    case kQuality:  // the quality popup; its choice is queued
    case kControl:  // "request", or the hand-over popup; the session command is queued
      return ViewerCommandRoute::Window;
    case kNewWindow:
    case kSendFiles:
    case kReceiveFiles:
    case kCancelTransfer:
    case kSendFolder:
    case kRetryTransfer:
    case kClipboard:
      return ViewerCommandRoute::MainWindow;
    case kEndSupport:
      return ViewerCommandRoute::EndSupport;
    case viewer_cmd::kPointer:
    case viewer_cmd::kAuto:
    case viewer_cmd::kSharp:
    case viewer_cmd::kSecureAttention:
    case viewer_cmd::kEco:
    case viewer_cmd::kOriginal:
    case kRefresh:
    case kMonitor:
    case kSharp:
    case kCustomerWindow:
    case kMonitor1:
    case kMonitor2:
    case kMonitor3:
      return ViewerCommandRoute::RunLoop;
    default:
      break;
  }
  // The monitor menu's items 1..n.
  if (id >= 1 && id < 1000) return ViewerCommandRoute::RunLoop;
  return ViewerCommandRoute::Ignored;
}

void SharedText::set(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
  ++version_;
}

std::optional<std::string> SharedText::take_newer(std::uint64_t& seen) const {
  std::lock_guard lock(mu_);
  if (version_ == seen) return std::nullopt;
  seen = version_;
  return text_;
}

std::uint64_t SharedText::version() const {
  std::lock_guard lock(mu_);
  return version_;
}

bool ViewerCommandQueue::push(ViewerCommand command) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    if (commands_.size() >= kViewerCommandLimit) return false;
    commands_.push_back(std::move(command));
    wake = wake_;
  }
  if (wake) wake();
  return true;
}

std::optional<ViewerCommand> ViewerCommandQueue::take() {
  std::lock_guard lock(mu_);
  if (commands_.empty()) return std::nullopt;
  ViewerCommand c = std::move(commands_.front());
  commands_.pop_front();
  return c;
}

void ViewerCommandQueue::clear() {
  std::lock_guard lock(mu_);
  commands_.clear();
}

std::size_t ViewerCommandQueue::size() const {
  std::lock_guard lock(mu_);
  return commands_.size();
}

void ViewerCommandQueue::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

}  // namespace tir
