// The interactive application's top-level routine: close the installed host for an
// install, the main window, the open-source notices archive, or a console mode.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "base/runtime.h"

namespace tir {

// Runs on the main thread with the interactive runtime; `installed_host` is the process's
// installed-host flag and `args` are the command-line arguments after the program path. Writes
// nothing to standard output itself.
Status app_main(Runtime& runtime, bool installed_host, std::span<const std::string> args);

}  // namespace tir
