// What the desktop service and its clients ask of the system: whether a service unit runs and
// which process it is (systemd over sd-bus), and the active graphical session of seat0
// (sd-login).
//
// Test builds read both from files instead when TIR_TEST_SYSTEM names a folder, read anew at
// each query: "services", one "name pid uid" line per running service, and "console",
// "session uid display" or empty for no session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tir {

// A service unit ("<name>.service") that systemd reports "active", with its main process.
struct ServiceProcess {
  std::uint32_t pid = 0;  // 0: active without a main process
  std::uint32_t uid = 0;  // that process's effective user
};

// The running process of a service; none when the unit is not active (or not loaded).
Result<std::optional<ServiceProcess>> query_service_process(std::string_view name);

// The session a worker serves: seat0's active session when it is an X11 session of class
// "user" or "greeter" on a local display ":n".
struct ConsoleSession {
  std::string id;       // the login manager's session id
  std::uint32_t uid = 0;
  std::string display;  // ":n"
  std::uint32_t display_number = 0;
  friend bool operator==(const ConsoleSession&, const ConsoleSession&) = default;
};

// The console session, or none (no active session, Wayland, a text console, a remote display).
Result<std::optional<ConsoleSession>> active_console_session();

// The number n of a display name ":n" (nothing else: no host, no screen part).
std::optional<std::uint32_t> local_display_number(std::string_view display);

}  // namespace tir
