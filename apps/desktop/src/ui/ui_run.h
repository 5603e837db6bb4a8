// The main window's start, message loop and end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/runtime.h"
#include "platform/support_window.h"
#include "profile/device.h"
#include "ui/logic/real_window_driver.h"
#include "ui/logic/session_task.h"

namespace tir {

inline constexpr std::string_view kWindowOpenFailedText = "원격지원 창을 열 수 없습니다.";
inline constexpr std::string_view kWindowTitle = "Tirnavelo · 원격 지원";
inline constexpr std::string_view kTrayIdleTip = "접속 대기 중지";

// Builds the runner of one window session with the program's platform (which only the top level
// knows): the agent's viewer link, and the main window as the customer's support window.
using WindowRunnerFactory =
    std::function<SessionRunner(AgentViewerLink viewer, std::shared_ptr<SupportWindow> window)>;

// Runs the main window on the calling thread (the process's main thread) until its loop ends.
// `auto_start`: waiting for an agent may start by itself (the first page is then the waiting
// page; otherwise, outside the installed host, the connect page); `tray_mode`: the installed host
// starts hidden in the notification area, and quietly ends when another instance runs.
// `make_runner` runs the window's sessions; without it a session starts and never connects.
Status ui_run(Runtime& runtime, bool auto_start, bool tray_mode, WindowRunnerFactory make_runner = {});

// The result of the start-up checks made off the window's thread: this PC's device record
// (load only) and, for the installed host with a device password, whether this PC is enrolled
// for the built-in server with it.
struct StartupCheck {
  Result<Device> device = fail("not loaded");
  // Installed host only, and only when the device has a password.
  std::optional<Result<bool>> enrolled;
};

// The checks themselves (blocking: file and registry access).
StartupCheck run_startup_check(bool installed_host, std::string_view server);

}  // namespace tir
