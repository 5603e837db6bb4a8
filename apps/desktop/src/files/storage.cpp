#include "files/storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "base/hex.h"
#include "files/names.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace tir {

namespace {

inline constexpr std::size_t kCopyBlock = 65536;

std::atomic<int> g_write_errno{0};

// The process's umask, read once without changing it.
mode_t process_umask() {
  static const mode_t mask = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

Status write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(last_os_error());
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

void files_inject_write_errno(int err) { g_write_errno.store(err, std::memory_order_relaxed); }

int open_beneath(int dir, const std::string& name, int flags, unsigned mode) {
  static std::atomic<bool> no_openat2{false};
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (!no_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    no_openat2.store(true, std::memory_order_relaxed);
  }
  // Names opened here are single components, so O_NOFOLLOW covers the whole path.
  if (name.find('/') != std::string::npos || name == ".." || name == ".") {
    errno = EXDEV;
    return -1;
  }
  return ::openat(dir, name.c_str(), flags, mode);
}

Status rename_noreplace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_os_error());
  // The file system does not know the flag: a hard link fails when the name exists.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return std::unexpected(last_os_error());
  if (::unlinkat(dir, from.c_str(), 0) != 0) return std::unexpected(last_os_error());
  return {};
}

std::optional<std::string> free_space_error(std::uint64_t size, std::uint64_t available) {
  if (available >= size) return std::nullopt;
  constexpr std::uint64_t kMiB = 1'048'576;
  const std::uint64_t needed = size / kMiB + (size % kMiB ? 1 : 0);
  return "저장 공간이 부족합니다. 필요 " + std::to_string(needed) + " MiB · 남음 " + std::to_string(available / kMiB) +
         " MiB";
}

std::string partial_file_name(std::string_view target_name, std::string_view hash) {
  static constexpr std::size_t kMaxName = 255;
  const std::size_t extra = 5 + hash.size() + 5;  // ".tir-" hash ".part"
  const std::size_t room = kMaxName > extra ? kMaxName - extra : 0;
  return cut_utf8(target_name, room) + ".tir-" + std::string(hash) + ".part";
}

ReceiveWriter& ReceiveWriter::operator=(ReceiveWriter&& o) noexcept {
  if (this != &o) {
    drop();
    expected_ = std::move(o.expected_);
    hasher_ = std::move(o.hasher_);
    dir_ = std::move(o.dir_);
    file_ = std::move(o.file_);
    data_name_ = std::move(o.data_name_);
    target_name_ = std::move(o.target_name_);
    keep_partial_ = o.keep_partial_;
    written_ = o.written_;
    size_ = o.size_;
    resume_ = o.resume_;
    start_ = o.start_;
  }
  return *this;
}

ReceiveWriter::~ReceiveWriter() { drop(); }

void ReceiveWriter::drop() noexcept {
  if (!file_) return;
  if (keep_partial_ && written_ > 0) {
    // Kept for a resume: on disk before the lock goes.
    (void)::fdatasync(file_.get());
  } else {
    (void)::unlinkat(dir_.get(), data_name_.c_str(), 0);
  }
  file_.reset();
  dir_.reset();
}

Status ReceiveWriter::write_chunk(std::span<const unsigned char> bytes) {
  if (bytes.size() > kMaxChunkBytes || written_ + bytes.size() > size_) return fail("전송 크기 오류");
  if (!file_) return fail("전송 크기 오류");
  if (const int e = g_write_errno.load(std::memory_order_relaxed); e != 0) {
    errno = e;
    return std::unexpected(last_os_error());
  }
  if (auto r = write_all(file_.get(), bytes.data(), bytes.size()); !r) return r;
  if (hasher_) hasher_->update(ByteView(bytes.data(), bytes.size()));
  written_ += bytes.size();
  return {};
}

Status ReceiveWriter::finish() {
  if (written_ != size_) return fail("파일이 완전하지 않습니다.");
  if (expected_ && hasher_) {
    const std::string got = hasher_->finish_hex();
    hasher_.reset();
    if (got != *expected_) {
      keep_partial_ = false;
      drop();
      return fail("파일 내용 검증에 실패했습니다. 다시 전송하세요.");
    }
  }
  // On disk before it carries the target's name.
  if (::fdatasync(file_.get()) != 0) {
    const Error e = last_os_error();
    keep_partial_ = false;
    drop();
    return std::unexpected(e);
  }
  if (::fchmod(file_.get(), 0666 & ~process_umask()) != 0) {
    const Error e = last_os_error();
    keep_partial_ = false;
    drop();
    return std::unexpected(e);
  }
  if (auto r = rename_noreplace(dir_.get(), data_name_, target_name_); !r) {
    keep_partial_ = false;
    drop();
    return r;
  }
  file_.reset();
  dir_.reset();
  return {};
}

Result<ReceiveWriter> files_prepare_receive_target(const std::string& target, std::uint64_t size,
                                                   std::optional<std::string> expected_hash,
                                                   const std::atomic<bool>& cancel, Clock::TimePoint now) {
  // The folder and the name.
  std::string folder;
  std::string name = target;
  if (auto slash = target.rfind('/'); slash != std::string::npos) {
    folder = target.substr(0, slash);
    name = target.substr(slash + 1);
    if (folder.empty() && slash == 0) folder = "/";
  }
  if (folder.empty()) folder = ".";
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    if (errno == ELOOP || errno == ENOTDIR) return fail("일반 폴더를 선택하세요.");
    return std::unexpected(last_os_error());
  }
  return files_prepare_receive_in(std::move(dir), name, size, std::move(expected_hash), cancel, now);
}

Result<ReceiveWriter> files_prepare_receive_in(UniqueFd dir, const std::string& name, std::uint64_t size,
                                               std::optional<std::string> expected_hash,
                                               const std::atomic<bool>& cancel, Clock::TimePoint now) {
  ReceiveWriter w;
  w.dir_ = std::move(dir);
  // Something already there (a link included).
  struct stat st{};
  if (name.empty() || name == "." || name == ".." ||
      ::fstatat(w.dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return fail("이미 존재하는 저장 경로입니다.");
  // Free space (skipped when it cannot be read).
  struct statvfs vfs{};
  if (::fstatvfs(w.dir_.get(), &vfs) == 0) {
    if (auto e = free_space_error(size, static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize)) return fail(*e);
  }
  w.target_name_ = name;
  w.size_ = size;
  w.start_ = now;
  if (!expected_hash) {
    // A ".tmp" file that never outlives the writer.
    static constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0;; ++attempt) {
      if (attempt == 65536) return fail("too many temporary files exist");
      std::array<unsigned char, 6> rnd{};
      if (auto r = system_random_fill(rnd); !r) return std::unexpected(r.error());
      std::string tmp = ".tmp";
      for (unsigned char c : rnd) tmp.push_back(kAlnum[c % 62]);
      const int fd = open_beneath(w.dir_.get(), tmp, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0600);
      if (fd >= 0) {
        w.file_ = UniqueFd(fd);
        w.data_name_ = std::move(tmp);
        break;
      }
      if (errno != EEXIST) return std::unexpected(last_os_error());
    }
    return w;
  }
  // The hashed partial file: created new, or reopened and hashed in place to resume.
  w.expected_ = std::move(expected_hash);
  w.hasher_.emplace();
  w.data_name_ = partial_file_name(name, *w.expected_);
  bool created = true;
  int fd = open_beneath(w.dir_.get(), w.data_name_, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open_beneath(w.dir_.get(), w.data_name_, O_RDWR | O_NONBLOCK, 0);
    if (fd < 0 && (errno == ELOOP || errno == EXDEV || errno == EISDIR)) return fail(std::string(kPartialUnusableText));
  }
  if (fd < 0) return std::unexpected(last_os_error());
  UniqueFd file(fd);
  if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return fail(std::string(kPartialUnusableText));
  if (::fstat(file.get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || static_cast<std::uint64_t>(st.st_size) > size) {
    return fail(std::string(kPartialUnusableText));
  }
  // From here the file is ours: the writer's drop rules apply to it.
  w.file_ = std::move(file);
  w.keep_partial_ = true;
  if (!created) {
    std::vector<unsigned char> buf(kCopyBlock);
    for (;;) {
      if (cancel.load()) {
        w.keep_partial_ = w.written_ > 0;
        return fail("이어받기 준비 취소");
      }
      const ssize_t n = ::read(w.file_.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return std::unexpected(last_os_error());
      }
      if (n == 0) break;
      w.hasher_->update(ByteView(buf.data(), static_cast<std::size_t>(n)));
      w.written_ += static_cast<std::uint64_t>(n);
      if (w.written_ > size) return fail(std::string(kPartialUnusableText));
    }
    w.resume_ = w.written_;
  }
  return w;
}

Result<SourceFile> open_source_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ELOOP) return fail(std::string(kRegularOnlyText));
    return std::unexpected(last_os_error());
  }
  SourceFile src{UniqueFd(fd), 0};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return fail(std::string(kRegularOnlyText));
  src.size = static_cast<std::uint64_t>(st.st_size);
  return src;
}

Result<std::string> files_sha256_hex(int fd, const std::atomic<bool>& cancel) {
  if (cancel.load()) return fail("파일 준비 취소");
  Sha256 h;
  std::vector<unsigned char> buf(kCopyBlock);
  off_t pos = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), pos);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) break;
    h.update(ByteView(buf.data(), static_cast<std::size_t>(n)));
    pos += n;
    if (cancel.load()) return fail("파일 준비 취소");
  }
  return h.finish_hex();
}

}  // namespace tir
