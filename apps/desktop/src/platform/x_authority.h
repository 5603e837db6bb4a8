// The X authority a worker needs for the console's display: the cookie of display n taken from
// the authority file of the X server that holds /tmp/.X<n>-lock, written to a file of the
// worker's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace tir {

// The X server of display n: its pid from /tmp/.X<n>-lock (read without following a link), which
// must belong to root or to `session_uid` and carry ":n" among its arguments; its "-auth" file
// when it was started with one.
struct XServerAuthority {
  std::uint32_t pid = 0;
  std::optional<std::filesystem::path> auth_file;  // none: the server checks no cookie
};
Result<XServerAuthority> find_x_server(std::uint32_t display_number, std::uint32_t session_uid,
                                       const std::filesystem::path& lock_dir = "/tmp");

// Writes display n's MIT-MAGIC-COOKIE-1 entry of `auth_file` (not followed when it is a link) to
// the new file `out` (mode 0600, owned by uid:gid when running as root), as an entry for any
// address. Fails when the entry is missing; `out` is not left behind on failure.
Status copy_x_cookie(const std::filesystem::path& auth_file, std::uint32_t display_number,
                     const std::filesystem::path& out, std::uint32_t uid, std::uint32_t gid);

}  // namespace tir
