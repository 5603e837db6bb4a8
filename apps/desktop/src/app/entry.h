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

// The program's main routine: chooses the role from the installed-host flag and the
// arguments after the program path, builds the role's runtime and runs the role.
Status main_routine(std::span<const std::string> args);

}  // namespace tir
