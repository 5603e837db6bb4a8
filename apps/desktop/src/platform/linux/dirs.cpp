#include "platform/dirs.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/os_error.h"

namespace tir {

Status create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& part : dir.lexically_normal()) {
    prefix /= part;
    if (part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) {
      if (::chmod(prefix.c_str(), 0700) != 0) return fail(last_os_error());
      continue;
    }
    int err = errno;
    if (err != EEXIST) return fail(os_error(err));
    struct stat st{};
    if (::stat(prefix.c_str(), &st) != 0) return fail(last_os_error());
    if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
  }
  return {};
}

}  // namespace tir
