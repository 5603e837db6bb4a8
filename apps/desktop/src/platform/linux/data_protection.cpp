#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "base/crypto.h"
#include "platform/dirs.h"
#include "platform/env.h"

namespace tir {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kKeyIdSize = 8;
constexpr unsigned char kMagic[3] = {'T', 'D', 'P'};
constexpr unsigned char kVersion = 1;
constexpr unsigned char kScopeUser = 1;
constexpr unsigned char kScopeMachine = 2;
constexpr std::size_t kHeaderSize = sizeof kMagic + 1 + 1 + kKeyIdSize;
constexpr std::string_view kUserKeyFileName = "user.key";
constexpr std::string_view kDefaultMachineKeyFile = "/var/lib/tirnavelo/machine.key";

using Header = std::array<unsigned char, kHeaderSize>;

std::unexpected<Error> protection_failed() { return fail(std::string(kProtectionErrorText)); }

std::optional<std::filesystem::path> user_key_dir() {
  if (auto dir = env_var("TIR_USER_KEY_DIR"); dir && !dir->empty()) return std::filesystem::path(*dir);
  if (auto config = user_config_dir()) return *config / "tirnavelo";
  return std::nullopt;
}

std::filesystem::path machine_key_file() {
  if (auto file = env_var("TIR_MACHINE_KEY_FILE"); file && !file->empty()) return *file;
  return std::filesystem::path(kDefaultMachineKeyFile);
}

// Reads a key file: a regular file of exactly 32 bytes. Sets `missing` when it does not exist.
std::optional<SecretBytes> read_key(const std::filesystem::path& path, bool* missing = nullptr) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (missing) *missing = (errno == ENOENT);
    return std::nullopt;
  }
  struct stat st{};
  SecretBytes key(kKeySize, 0);
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kKeySize);
  std::size_t done = 0;
  while (ok && done < kKeySize) {
    ssize_t n = ::read(fd, key.data() + done, kKeySize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok || done != kKeySize) return std::nullopt;
  return key;
}

// Creates the user key: written whole under a temporary name, then linked into place. linkat
// never replaces, so when two processes race the later one discards its key and reads the first.
std::optional<SecretBytes> create_user_key(const std::filesystem::path& dir) {
  if (!create_private_dirs(dir)) return std::nullopt;
  auto key = random_secret_bytes(kKeySize);
  if (!key) return std::nullopt;
  auto temp_name = random_id_hex();
  if (!temp_name) return std::nullopt;
  const std::filesystem::path temp = dir / ("." + *temp_name + ".key");
  const std::filesystem::path final_path = dir / kUserKeyFileName;

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < kKeySize) {
    ssize_t n = ::write(fd, key->data() + done, kKeySize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  bool linked = ok && ::link(temp.c_str(), final_path.c_str()) == 0;
  bool lost_race = ok && !linked && errno == EEXIST;
  ::unlink(temp.c_str());
  if (linked) {
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      (void)::fsync(dir_fd);
      ::close(dir_fd);
    }
    return std::move(*key);
  }
  if (lost_race) return read_key(final_path);
  return std::nullopt;
}

std::optional<SecretBytes> load_key(unsigned char scope, bool create) {
  if (scope == kScopeMachine) return read_key(machine_key_file());
  auto dir = user_key_dir();
  if (!dir) return std::nullopt;
  bool missing = false;
  if (auto key = read_key(*dir / kUserKeyFileName, &missing)) return key;
  if (missing && create) return create_user_key(*dir);
  return std::nullopt;
}

Header make_header(unsigned char scope, const SecretBytes& key) {
  Header h{};
  std::copy(std::begin(kMagic), std::end(kMagic), h.begin());
  h[3] = kVersion;
  h[4] = scope;
  Sha256Digest digest = sha256(key);
  std::copy_n(digest.begin(), kKeyIdSize, h.begin() + 5);
  return h;
}

}  // namespace

Result<SecretBytes> dpapi_protect(ByteView bytes, ProtectDirection direction, ProtectScope scope) {
  if (direction == ProtectDirection::Protect) {
    const unsigned char scope_byte = scope == ProtectScope::Machine ? kScopeMachine : kScopeUser;
    auto key = load_key(scope_byte, /*create=*/scope_byte == kScopeUser);
    if (!key) return protection_failed();
    const Header header = make_header(scope_byte, *key);
    auto sealed = aes256_gcm_seal(*key, bytes, header);
    if (!sealed) return protection_failed();
    SecretBytes out;
    out.reserve(header.size() + sealed->size());
    out.append(header);
    out.append(*sealed);
    return out;
  }

  if (bytes.size() < kHeaderSize + kAesGcmOverhead) return protection_failed();
  if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin()) || bytes[3] != kVersion) {
    return protection_failed();
  }
  const unsigned char scope_byte = bytes[4];
  if (scope_byte != kScopeUser && scope_byte != kScopeMachine) return protection_failed();
  auto key = load_key(scope_byte, /*create=*/false);
  if (!key) return protection_failed();
  const Header expected = make_header(scope_byte, *key);
  if (!std::equal(expected.begin(), expected.end(), bytes.begin())) return protection_failed();
  auto opened = aes256_gcm_open(*key, ByteView(bytes.data() + kHeaderSize, bytes.size() - kHeaderSize), expected);
  if (!opened) return protection_failed();
  return std::move(*opened);
}

}  // namespace tir
