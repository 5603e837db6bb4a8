// Whether the running file is the installed host executable. The installed host is the
// same program as the interactive application under another file name; several
// behaviours (service roles, the tray window, enrollment writes) exist only there.
#pragma once

#include <string_view>

namespace tir {

// The installed host's file name. On Linux the package installs it as "tirnavelohost";
// the name with ".exe" is accepted as well.
inline constexpr std::string_view kInstalledHostFileName = "tirnavelohost";
inline constexpr std::string_view kInstalledHostFileNameExe = "tirnavelohost.exe";

// Computed once, on first use, from the final component of /proc/self/exe; false when
// the path cannot be read. Safe from any thread: concurrent first calls compute it once.
bool is_installed_host_exe();

// The comparison behind it: the final path component equals one of the two names,
// with ASCII letters compared without regard to case and every other byte exactly.
bool is_installed_host_file_name(std::string_view final_component);

}  // namespace tir
