// The console modes "host", "fixture" and "join": one session from the command line,
// driven by lines on standard input, without a window.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "app/roles.h"
#include "base/error.h"
#include "base/runtime.h"

namespace tir {

// Entries of a session's command channel (the call event queue).
inline constexpr std::size_t kCommandChannelCapacity = 128;

// What a console mode puts into the session's launch record; every other field of the
// record is empty, absent or false.
struct ConsoleLaunch {
  bool join = false;     // join: this PC connects as the agent; else host (offers its screen)
  bool fixture = false;  // session control serves its test monitors
  std::string target;    // the second argument (access code or PC ID), or empty
  std::string server;    // builtin_signaling_url()

  friend bool operator==(const ConsoleLaunch&, const ConsoleLaunch&) = default;
};

// The launch record of a console mode. `args` are the command-line arguments (the mode
// word first).
ConsoleLaunch console_launch(ConsoleMode mode, std::span<const std::string> args, std::string server);

// The console branch of the interactive application: builds the launch record, the
// command channel and the session's stop signal, starts the standard-input reader
// thread (detached) and, for "join", the viewer window, then runs the session on the
// runtime until it ends. Prints nothing itself; returns the session's result.
Status run_console(Runtime& runtime, ConsoleMode mode, std::span<const std::string> args);

}  // namespace tir
