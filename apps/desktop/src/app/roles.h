// Choice of the process's role from the installed-host flag and the command line, and
// of the interactive application's branch. Both are pure so that every command-line
// form can be checked without starting anything.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tir {

enum class Role {
  DesktopService,  // installed host, "--desktop-service": the TirnaveloDesktop service
  DesktopWorker,   // installed host, "--desktop-worker <pipe>": the worker on one thread
  BootService,     // installed host, "--boot-service": the TirnaveloHost service
  Interactive,     // everything else: window, notices archive, console modes
};

// `args` are the command-line arguments after the program path. The service switches
// count only for the installed host and only as the exact first argument.
Role select_role(bool installed_host, std::span<const std::string> args);

// The worker's pipe name must begin with this prefix and be shorter than 100 bytes.
inline constexpr std::string_view kWorkerPipePrefix = R"(\\.\pipe\Tirnavelo.Desktop.)";
inline constexpr std::string_view kNoWorkerPipeText = "화면 서비스 경로가 없습니다.";

// The worker's pipe name from the arguments ("--desktop-worker" first), or the error
// for a missing or malformed one.
Result<std::string> worker_pipe_name(std::span<const std::string> args);

// ---- interactive branches ----------------------------------------------------------

inline constexpr std::string_view kTirServerRefusalText =
    "TIR_SERVER requires a test-server build. Refusing to start a test on the production server.";
inline constexpr std::string_view kUnknownModeText = "Unknown mode";

enum class ConsoleMode { Host, Fixture, Join };

struct AppBranch {
  enum class Kind {
    CloseForInstall,  // ask the running installed host window to close
    Window,           // the main window
    Notices,          // write the open-source notices archive
    Console,          // a console session
  };
  Kind kind = Kind::Window;
  // Window: load this PC's device identity at start; start hidden in the tray.
  bool load_device = false;
  bool tray = false;
  // Notices: the target path, none to ask in a save dialog.
  std::optional<std::string> notices_path;
  // Console: the mode word.
  ConsoleMode mode = ConsoleMode::Host;

  friend bool operator==(const AppBranch&, const AppBranch&) = default;
};

// The branch of the interactive application for the arguments, in the order of its
// checks. `tir_server` is the TIR_SERVER value when the variable is present. A production
// build refuses the console modes (and unknown words) while it is present; a test-server
// build validates it as the signaling address instead, and its validation error is the
// result. Errors: the TIR_SERVER refusal, a TIR_SERVER validation error, "Unknown mode".
Result<AppBranch> choose_app_branch(bool installed_host, std::span<const std::string> args,
                                    std::optional<std::string_view> tir_server, bool test_server_build);

}  // namespace tir
