#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace tir {
namespace {

flock whole_file_write_lock() {
  flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file, whatever its size
  fl.l_pid = 0;  // required for OFD locks
  return fl;
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    locked_ = other.locked_;
    other.fd_ = -1;
    other.locked_ = false;
  }
  return *this;
}

Result<FileLock> FileLock::open(const std::filesystem::path& path) {
  for (;;) {
    // Create it new first, so that only a file we made gets its mode forced to 0600.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (::fchmod(fd, 0600) != 0) {
        int err = errno;
        ::close(fd);
        return fail(os_error(err));
      }
      return FileLock(fd);
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) return fail(last_os_error());
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return FileLock(fd);
    if (errno == ENOENT || errno == EINTR) continue;  // removed in between: create it again
    return fail(last_os_error());
  }
}

Status FileLock::lock() {
  if (fd_ < 0) return fail(os_error(EBADF));
  flock fl = whole_file_write_lock();
  while (::fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  locked_ = true;
  return {};
}

Result<bool> FileLock::try_lock() {
  if (fd_ < 0) return fail(os_error(EBADF));
  flock fl = whole_file_write_lock();
  while (::fcntl(fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    return fail(last_os_error());
  }
  locked_ = true;
  return true;
}

void FileLock::release() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  locked_ = false;
}

Result<FileLock> lock_file_waiting(const std::filesystem::path& path) {
  auto file = FileLock::open(path);
  if (!file) return fail(std::move(file.error()));
  if (auto locked = file->lock(); !locked) return fail(std::move(locked.error()));
  return std::move(*file);
}

}  // namespace tir
