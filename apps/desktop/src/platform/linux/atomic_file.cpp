#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "platform/os_error.h"
#include "platform/linux/unique_fd.h"

namespace tir {
namespace {

constexpr int kMaxRenameAttempts = 5;
constexpr unsigned kMaxTempNames = 65536;
constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Temporary names only need to avoid collisions; a per-thread generator seeded once is enough.
std::string random_temp_name() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(kNameChars[pick(gen)]);
  return name;
}


Status write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

int fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

Status atomic_replace_file(const std::filesystem::path& target, ByteView bytes, const AtomicWriteHooks& hooks) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(target, ec);
  if (ec) return fail(os_error(ec.value()));
  const std::filesystem::path dir = absolute.parent_path();
  const std::string target_name = absolute.filename().string();
  if (target_name.empty()) return fail(os_error(EISDIR));

  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(last_os_error());

  // A new temporary file beside the target.
  std::string temp_name;
  int raw_fd = -1;
  for (unsigned tries = 0; tries < kMaxTempNames; ++tries) {
    temp_name = random_temp_name();
    raw_fd = ::openat(dir_fd.get(), temp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (raw_fd >= 0) break;
    if (errno == EEXIST || errno == EINTR) continue;
    return fail(last_os_error());
  }
  if (raw_fd < 0) {
    return fail("too many temporary files exist at path \"" + dir.string() + "\"");
  }
  UniqueFd temp(raw_fd);
  auto discard_temp = [&] { ::unlinkat(dir_fd.get(), temp_name.c_str(), 0); };

  // Contents, made durable before they become visible under the target's name.
  if (::fchmod(temp.get(), 0600) != 0) {
    Error e = last_os_error();
    discard_temp();
    return fail(std::move(e));
  }
  if (auto written = write_all(temp.get(), bytes); !written) {
    discard_temp();
    return fail(std::move(written.error()));
  }
  if (int err = fsync_retrying(temp.get()); err != 0) {
    discard_temp();
    return fail(os_error(err));
  }

  // Rename over the target, retrying transient refusals.
  for (int attempt = 1;; ++attempt) {
    int err = 0;
    if (hooks.rename) {
      err = hooks.rename(dir_fd.get(), temp_name.c_str(), target_name.c_str());
    } else if (::renameat(dir_fd.get(), temp_name.c_str(), dir_fd.get(), target_name.c_str()) != 0) {
      err = errno;
    }
    if (err == 0) break;
    if (err == EBUSY && attempt < kMaxRenameAttempts) {
      auto delay = kRenameRetryDelays[attempt - 1];
      if (hooks.sleep) {
        hooks.sleep(delay);
      } else {
        std::this_thread::sleep_for(delay);
      }
      continue;
    }
    discard_temp();
    return fail("failed to persist temporary file: " + os_error_text(err));
  }

  // Make the new directory entry durable. The replacement has happened by now, so a failure
  // here is not reported as a failed write.
  (void)fsync_retrying(dir_fd.get());
  return {};
}

}  // namespace tir
