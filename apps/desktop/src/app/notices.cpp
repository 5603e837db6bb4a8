#include "app/notices.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "ui/dialogs.h"

extern "C" const unsigned char tir_notices_zip_begin[];
extern "C" const unsigned char tir_notices_zip_end[];

namespace tir {
namespace {

Error os_error(int err) { return Error(std::generic_category().message(err)); }

}  // namespace

std::span<const unsigned char> open_source_notices_archive() noexcept {
  return {tir_notices_zip_begin, static_cast<std::size_t>(tir_notices_zip_end - tir_notices_zip_begin)};
}

Status write_open_source_notices(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(os_error(errno));
  const auto bytes = open_source_notices_archive();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(os_error(errno));
  return {};
}

Status save_open_source_notices(const std::optional<std::filesystem::path>& path) {
  if (path) return write_open_source_notices(*path);
  auto chosen = ui_pick_file(nullptr, true, kSaveReceivedTitle, "");
  if (!chosen) return fail(std::move(chosen.error()));
  if (!*chosen) return {};  // cancelled: nothing written
  return write_open_source_notices(**chosen);
}

}  // namespace tir
