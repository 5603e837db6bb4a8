// Per-user locations and names that the program asks the system for. On Linux the lookup
// stands in for the Windows per-user variables: LOCALAPPDATA and COMPUTERNAME are honoured
// when set, otherwise the XDG data directory and the host name take their place.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tir {

// The value of an environment variable, or none when it is not set (an empty value is set).
std::optional<std::string> env_var(std::string_view name);

// The per-user application data folder: LOCALAPPDATA when set, else $XDG_DATA_HOME when set and
// absolute, else ~/.local/share (HOME, else the password database). None when no home is known.
std::optional<std::filesystem::path> local_app_data_dir();

// The per-user configuration folder: $XDG_CONFIG_HOME when set and absolute, else ~/.config.
// None when no home is known.
std::optional<std::filesystem::path> user_config_dir();

// This PC's name: COMPUTERNAME when set (also when set but empty), else the host name; none when
// the variable is unset and the host name is unknown or empty.
std::optional<std::string> computer_name();

}  // namespace tir
