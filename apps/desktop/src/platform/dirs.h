// Folders of the program's own state.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tir {

// Creates `dir` and every missing parent, each new folder with mode 0700 whatever the umask.
// An existing folder is success and keeps its mode; an existing non-folder is ENOTDIR.
// Failures: the OS error.
Status create_private_dirs(const std::filesystem::path& dir);

}  // namespace tir
