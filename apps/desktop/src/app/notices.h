// The open-source notices archive kept inside the program: a ZIP file with the license
// texts of every library the program ships with, packed when the program is built.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace tir {

// The file name that a save dialog proposes.
inline constexpr std::string_view kNoticesFileName = "Tirnavelo-licenses.zip";

// The archive's bytes, as embedded in the program.
std::span<const unsigned char> open_source_notices_archive() noexcept;

// Writes the archive to `path`, creating the file or truncating an existing one (mode
// 0644 before the umask). Errors carry the file system's error text.
Status write_open_source_notices(const std::filesystem::path& path);

// Writes the archive to `path`; without a path the user chooses one in a save dialog
// first, and a cancelled dialog is a success without writing.
Status save_open_source_notices(const std::optional<std::filesystem::path>& path);

}  // namespace tir
