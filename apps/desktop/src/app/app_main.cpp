#include "app/app_main.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/console.h"
#include "app/notices.h"
#include "app/roles.h"
#include "app/window_session.h"
#include "base/signaling_url.h"
#include "platform/instance_messages.h"
#include "platform/paste_folder.h"
#include "ui/dialogs.h"
#include "ui/ui_run.h"

namespace tir {
namespace {

// Asks the running installed host's window to end its session and close, and waits up to
// 8 s for its process to end. Success in every case, also when no such window exists.
Status close_installed_host_for_install() {
  instance_close_installed_host(std::chrono::milliseconds(8000));
  return {};
}

// The main window; returns when its message loop ends. A failure is also shown in the error
// box (when a display can show one).
Status run_main_window(Runtime& runtime, bool load_device, bool tray) {
  Status result = ui_run(runtime, load_device, tray,
                         [&runtime](AgentViewerLink viewer, std::shared_ptr<SupportWindow> window) {
                           return window_session_runner(runtime, std::move(viewer), std::move(window));
                         });
  if (!result) show_error_box(result.error().full_text());
  return result;
}

}  // namespace

Status app_main(Runtime& runtime, bool installed_host, std::span<const std::string> args) {
  // Per-monitor DPI awareness is a Windows setting; X11 scaling needs nothing here.

  const char* tir_server = std::getenv("TIR_SERVER");
  auto branch = choose_app_branch(installed_host, args,
                                  tir_server ? std::optional<std::string_view>(tir_server) : std::nullopt,
                                  test_server_build());
  if (!branch) return fail(std::move(branch.error()));
  // Paste folders left behind by a killed session of this user go before a new session starts.
  if (branch->kind == AppBranch::Kind::Window || branch->kind == AppBranch::Kind::Console) remove_stale_paste_folders();

  switch (branch->kind) {
    case AppBranch::Kind::CloseForInstall:
      return close_installed_host_for_install();
    case AppBranch::Kind::Window:
      return run_main_window(runtime, branch->load_device, branch->tray);
    case AppBranch::Kind::Notices: {
      std::optional<std::filesystem::path> path;
      if (branch->notices_path) path = *branch->notices_path;
      return save_open_source_notices(path);
    }
    case AppBranch::Kind::Console:
      return run_console(runtime, branch->mode, args);
  }
  return fail("unreachable interactive branch");
}

}  // namespace tir
