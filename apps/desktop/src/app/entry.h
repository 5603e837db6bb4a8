#pragma once

namespace tir {
// The native entry point: runs the program's main routine and returns the exit status.
int process_entry(int argc, char** argv);
}  // namespace tir
