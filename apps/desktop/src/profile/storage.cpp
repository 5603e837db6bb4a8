#include "profile/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/dirs.h"
#include "platform/env.h"
#include "platform/os_error.h"

namespace tir {
namespace {

std::atomic<bool> g_installed_host{false};

Result<FileLock> open_profile_lock_file(std::string_view name) {
  auto dir = profile_dir();
  if (!dir) return fail(std::move(dir.error()));
  return FileLock::open(*dir / name);
}

template <std::size_t N>
Result<std::array<unsigned char, N>> random_array() {
  std::array<unsigned char, N> out{};
  if (auto filled = system_random_fill(out); !filled) return fail(std::move(filled.error()));
  return out;
}

}  // namespace

void profile_set_installed_host(bool installed_host) noexcept { g_installed_host.store(installed_host); }

bool profile_installed_host() noexcept { return g_installed_host.load(); }

Result<std::filesystem::path> profile_dir() {
  std::filesystem::path dir;
  if (auto given = env_var("TIR_PROFILE_DIR")) {
    dir = *given;
  } else if (auto base = local_app_data_dir()) {
    dir = *base / "Tirnavelo";
  } else {
    return fail(std::string(kNoProfileDirText));
  }
  if (profile_installed_host()) dir /= "Host";
  if (auto created = create_private_dirs(dir); !created) return fail(std::move(created.error()));
  return dir;
}

Result<ProfileLock> lock_profile() {
  auto file = open_profile_lock_file(kProfileLockFile);
  if (!file) return fail(std::move(file.error()));
  if (auto locked = file->lock(); !locked) return fail(std::move(locked.error()));
  return std::move(*file);
}

Result<FileLock> profile_take_listener_lock() {
  auto file = open_profile_lock_file(kListenerLockFile);
  if (!file) return fail(std::move(file.error()));
  auto granted = file->try_lock();
  if (!granted) return fail(Error(std::string(kListenerBusyText)).with_cause(granted.error()));
  if (!*granted) return fail(std::string(kListenerBusyText));
  return std::move(*file);
}

Result<std::optional<FileLock>> profile_take_tray_lock() {
  auto file = open_profile_lock_file(kTrayLockFile);
  if (!file) return fail(std::move(file.error()));
  auto granted = file->try_lock();
  if (!granted) return fail(Error(std::string(kTrayLockErrorText)).with_cause(granted.error()));
  if (!*granted) return std::optional<FileLock>();
  return std::optional<FileLock>(std::move(*file));
}

Status profile_atomic_write(const std::filesystem::path& target, ByteView bytes) {
  return atomic_replace_file(target, bytes);
}

Result<std::array<unsigned char, 16>> system_random_16() { return random_array<16>(); }

Result<std::array<unsigned char, 32>> system_random_32() { return random_array<32>(); }

Result<std::optional<Bytes>> profile_read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return fail(last_os_error());
  }
  Bytes out;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  unsigned char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error e = last_os_error();
      ::close(fd);
      return fail(std::move(e));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return std::optional<Bytes>(std::move(out));
}

}  // namespace tir
