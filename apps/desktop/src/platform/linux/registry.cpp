// The registry stand-in: keys as directories, values as tagged files, volatile keys on tmpfs.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "platform/env.h"

namespace tir {

namespace {

constexpr const char* kDefaultRoot = "/var/lib/tirnavelo/registry";
constexpr const char* kDefaultRunDir = "/run/tirnavelo";
constexpr std::size_t kTagSize = 4;

// A name of one path step: not empty, no separator, no NUL, and not starting with "." (which
// also keeps "." and ".." and the temporary files out of reach).
bool valid_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

// Splits "A\B\C" into its steps; empty when a step is not a valid name.
std::vector<std::string> split_key_path(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view step = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (!valid_name(step)) return {};
    out.emplace_back(step);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The rights a directory must grant for an access mask.
int needed_mode(std::uint32_t access) {
  int mode = X_OK;
  if (access & (kKeyQueryValue | kKeyEnumerateSubKeys | kKeyNotify | 0x20000u)) mode |= R_OK;
  if (access & (kKeySetValue | kKeyCreateSubKey)) mode |= W_OK;
  return mode;
}

// Opens a key directory (O_PATH) and checks the caller's effective rights on it.
RegResult<int> open_key_dir(const std::filesystem::path& dir, std::uint32_t access) {
  int fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  if (::faccessat(AT_FDCWD, dir.c_str(), needed_mode(access), AT_EACCESS) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

// A key directory this program creates: the owner may change it, the group may read it (values
// are 0640 for the same reason).
constexpr mode_t kKeyDirMode = 0750;

// Gives a freshly made key directory its mode whatever the umask; the directory is opened without
// following a symbolic link, so a name swapped meanwhile is refused rather than changed.
RegResult<void> set_key_dir_mode(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  const int rc = ::fchmod(fd, kKeyDirMode);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(err);
  return {};
}

std::string temp_name() {
  static std::atomic<unsigned> counter{0};
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string name = ".reg-";
  unsigned seed = rd() ^ (counter.fetch_add(1) * 2654435761u) ^ static_cast<unsigned>(::getpid());
  std::mt19937 gen(seed);
  for (int i = 0; i < 8; ++i) name.push_back(kAlphabet[gen() % 62]);
  return name;
}

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

std::filesystem::path registry_root() {
  if (auto v = env_var("TIR_REGISTRY_ROOT"); v && !v->empty()) return *v;
  return kDefaultRoot;
}

std::filesystem::path registry_volatile_root() {
  if (auto v = env_var("TIR_RUN_DIR"); v && !v->empty()) return std::filesystem::path(*v) / "registry";
  return std::filesystem::path(kDefaultRunDir) / "registry";
}

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : dir_fd_(other.dir_fd_),
      key_path_(std::move(other.key_path_)),
      dir_(std::move(other.dir_)),
      access_(other.access_) {
  other.dir_fd_ = -1;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  if (this != &other) {
    close();
    dir_fd_ = other.dir_fd_;
    key_path_ = std::move(other.key_path_);
    dir_ = std::move(other.dir_);
    access_ = other.access_;
    other.dir_fd_ = -1;
  }
  return *this;
}

RegistryKey::~RegistryKey() { close(); }

void RegistryKey::close() noexcept {
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

RegResult<RegistryKey> RegistryKey::open_machine(std::string_view key_path, std::uint32_t access) {
  auto steps = split_key_path(key_path);
  if (steps.empty()) return std::unexpected(EINVAL);
  std::filesystem::path dir = registry_root();
  for (const auto& s : steps) dir /= s;
  auto fd = open_key_dir(dir, access);
  if (!fd) return std::unexpected(fd.error());
  return RegistryKey(*fd, std::string(key_path), std::move(dir), access);
}

RegResult<RegistryKey> RegistryKey::open_subkey(std::string_view name, std::uint32_t access) const {
  if (!valid_name(name)) return std::unexpected(EINVAL);
  std::string sub_path = key_path_ + "\\" + std::string(name);
  // A persistent subkey first, then a volatile one.
  std::filesystem::path persistent = dir_ / std::string(name);
  struct stat st {};
  if (::fstatat(dir_fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOENT);  // a value, not a key
    auto fd = open_key_dir(persistent, access);
    if (!fd) return std::unexpected(fd.error());
    return RegistryKey(*fd, std::move(sub_path), std::move(persistent), access);
  } else if (errno != ENOENT) {
    return std::unexpected(errno);
  }
  std::filesystem::path vol = registry_volatile_root();
  for (const auto& s : split_key_path(sub_path)) vol /= s;
  auto fd = open_key_dir(vol, access);
  if (!fd) return std::unexpected(fd.error());
  return RegistryKey(*fd, std::move(sub_path), std::move(vol), access);
}

RegResult<RegistryKey> RegistryKey::create_volatile_subkey(std::string_view name,
                                                           std::uint32_t access) const {
  if (!(access_ & kKeyCreateSubKey)) return std::unexpected(EACCES);
  if (!valid_name(name)) return std::unexpected(EINVAL);
  auto existing = open_subkey(name, access);
  if (existing || existing.error() != ENOENT) return existing;
  // Create the key's path below the volatile root, which the system makes at boot (it must
  // exist: nothing here creates it).
  std::filesystem::path dir = registry_volatile_root();
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno);
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ENOTDIR);
  std::vector<std::string> steps = split_key_path(key_path_);
  steps.emplace_back(name);
  for (const auto& s : steps) {
    dir /= s;
    if (::mkdir(dir.c_str(), kKeyDirMode) == 0) {
      // The umask only narrows mkdir's mode; a key made here must still be readable by the
      // group (the boot service runs under another account), so its mode is set explicitly.
      if (auto set = set_key_dir_mode(dir); !set) return std::unexpected(set.error());
    } else if (errno != EEXIST) {
      return std::unexpected(errno);
    }
  }
  return open_subkey(name, access);
}

RegResult<SecretBytes> RegistryKey::get_binary(std::string_view name, std::size_t limit) const {
  if (!(access_ & kKeyQueryValue)) return std::unexpected(EACCES);
  if (!valid_name(name)) return std::unexpected(EINVAL);
  int fd = ::openat(dir_fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno == ELOOP ? EINVAL : errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(ENOENT);  // a subkey, not a value
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  // Read the tag and at most limit + 1 bytes of data: one more than the limit tells "too big".
  SecretBytes buf(kTagSize + limit + 1, 0);
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got < kTagSize) return std::unexpected(EBADMSG);
  std::uint32_t tag = static_cast<std::uint32_t>(buf[0]) | static_cast<std::uint32_t>(buf[1]) << 8 |
                      static_cast<std::uint32_t>(buf[2]) << 16 | static_cast<std::uint32_t>(buf[3]) << 24;
  if (tag != kRegBinary) return std::unexpected(EINVAL);
  if (got - kTagSize > limit) return std::unexpected(EOVERFLOW);
  SecretBytes out(ByteView(buf.data() + kTagSize, got - kTagSize));
  return out;
}

RegResult<void> RegistryKey::set_binary(std::string_view name, ByteView data) const {
  if (!(access_ & kKeySetValue)) return std::unexpected(EACCES);
  if (!valid_name(name)) return std::unexpected(EINVAL);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = temp_name();
    fd = ::openat(dir_fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0 && errno != EEXIST) return std::unexpected(errno);
  }
  if (fd < 0) return std::unexpected(EEXIST);
  auto fail_with = [&](int err) -> RegResult<void> {
    ::close(fd);
    ::unlinkat(dir_fd_, tmp.c_str(), 0);
    return std::unexpected(err);
  };
  if (::fchmod(fd, 0640) != 0) return fail_with(errno);
  const std::array<unsigned char, kTagSize> tag = {kRegBinary & 0xff, 0, 0, 0};
  if (!write_all(fd, tag.data(), tag.size()) || !write_all(fd, data.data(), data.size()))
    return fail_with(errno);
  if (::fsync(fd) != 0) return fail_with(errno);
  // A subkey of the same name is not replaced by a value.
  struct stat st {};
  if (::fstatat(dir_fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(st.st_mode))
    return fail_with(EISDIR);
  if (::renameat(dir_fd_, tmp.c_str(), dir_fd_, std::string(name).c_str()) != 0)
    return fail_with(errno);
  ::close(fd);
  int dfd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

RegResult<void> RegistryKey::delete_value(std::string_view name) const {
  if (!(access_ & kKeySetValue)) return std::unexpected(EACCES);
  if (!valid_name(name)) return std::unexpected(EINVAL);
  struct stat st {};
  if (::fstatat(dir_fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) return std::unexpected(ENOENT);
  if (::unlinkat(dir_fd_, std::string(name).c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace tir
