// Process entry and role selection.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace tir {

// The native entry point: ignores SIGPIPE for the whole process, runs the main routine
// and returns the exit status: 0 on success; 1 after "Error: " and the error with its
// causes (separated by ": ") are written to standard error.
int process_entry(int argc, char** argv);

// The program's main routine: `main_routine_as` with the running executable's installed-host
// flag (`is_installed_host_exe`).
Status main_routine(std::span<const std::string> args);

// The main routine for the given installed-host flag: first fixes what the flag decides for the
// whole process (the installed host keeps its profile files in the "Host" sub-folder, apart from
// the ordinary program's), then chooses the role from the flag and the arguments after the
// program path, builds the role's runtime and runs the role.
Status main_routine_as(bool installed_host, std::span<const std::string> args);

}  // namespace tir
