#include "app/app_main.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/console.h"
#include "app/notices.h"
#include "app/roles.h"
#include "base/signaling_url.h"

namespace tir {
namespace {

// Asks the running installed host's window to end its session and close, and waits up to
// 8 s for its process to end. Success in every case, also when no such window exists.
// This build has no main window, so there is never an installed host window to close.
Status close_installed_host_for_install() { return {}; }

// The main window; returns when its message loop ends.
Status run_main_window(Runtime&, bool /*load_device*/, bool /*tray*/) {
  return fail("the main window is not available in this build");
}

}  // namespace

Status app_main(Runtime& runtime, bool installed_host, std::span<const std::string> args) {
  // Per-monitor DPI awareness is a Windows setting; X11 scaling needs nothing here.

  const char* tir_server = std::getenv("TIR_SERVER");
  auto branch = choose_app_branch(installed_host, args,
                                  tir_server ? std::optional<std::string_view>(tir_server) : std::nullopt,
                                  test_server_build());
  if (!branch) return fail(std::move(branch.error()));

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
