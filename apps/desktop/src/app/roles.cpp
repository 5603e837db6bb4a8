#include "app/roles.h"

#include "base/signaling_url.h"

namespace tir {

Role select_role(bool installed_host, std::span<const std::string> args) {
  if (!installed_host || args.empty()) return Role::Interactive;
  if (args[0] == "--desktop-service") return Role::DesktopService;
  if (args[0] == "--desktop-worker") return Role::DesktopWorker;
  if (args[0] == "--boot-service") return Role::BootService;
  return Role::Interactive;
}

Result<std::string> worker_pipe_name(std::span<const std::string> args) {
  if (args.size() < 2) return fail(std::string(kNoWorkerPipeText));
  const std::string& name = args[1];
  TIR_ENSURE(name.starts_with(kWorkerPipePrefix) && name.size() < 100);
  return name;
}

Result<AppBranch> choose_app_branch(bool installed_host, std::span<const std::string> args,
                                    std::optional<std::string_view> tir_server, bool test_server_build) {
  const std::string_view first = args.empty() ? std::string_view() : std::string_view(args[0]);
  AppBranch b;
  if (installed_host && first == "--close-for-install") {
    b.kind = AppBranch::Kind::CloseForInstall;
    return b;
  }
  if (installed_host || args.empty()) {
    b.kind = AppBranch::Kind::Window;
    b.tray = installed_host && first == "--tray";
    b.load_device = args.empty() || b.tray;
    return b;
  }
  if (first == "licenses") {
    b.kind = AppBranch::Kind::Notices;
    if (args.size() >= 2) b.notices_path = args[1];
    return b;
  }
  if (first == "--support") {
    b.kind = AppBranch::Kind::Window;
    return b;
  }
  if (tir_server) {
    if (!test_server_build) return fail(std::string(kTirServerRefusalText));
    if (auto url = validate_signaling_url(*tir_server); !url) return fail(std::move(url.error()));
  }
  b.kind = AppBranch::Kind::Console;
  if (first == "fixture") b.mode = ConsoleMode::Fixture;
  else if (first == "host") b.mode = ConsoleMode::Host;
  else if (first == "join") b.mode = ConsoleMode::Join;
  else return fail(std::string(kUnknownModeText));
  return b;
}

}  // namespace tir
