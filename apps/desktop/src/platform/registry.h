// The machine-wide settings tree (the stand-in for the HKEY_LOCAL_MACHINE registry).
//
// Linux form: a key is a directory under the registry root, its path components taken from the
// key path ("SOFTWARE\Tirnavelo\HostEnrollment" is <root>/SOFTWARE/Tirnavelo/HostEnrollment).
// - Root: $TIR_REGISTRY_ROOT when set, else /var/lib/tirnavelo/registry.
// - A value is a file in its key's directory named after the value, holding a 4-byte
//   little-endian type tag (kRegBinary for binary values) followed by the data. Values are
//   replaced atomically (temporary file, fsync, rename, fsync of the folder) with mode 0640.
// - Who may read or change a key is decided by the directory's ownership and mode, which the
//   installation sets (root, group `tirnavelo`, group-writable, set-group-id so values keep the
//   group). Opening a key checks the caller's effective rights against the access it asks for.
//   The program never creates a key of the persistent tree.
// - Volatile subkeys live on tmpfs under <run>/registry ($TIR_RUN_DIR when set, else
//   /run/tirnavelo), at <run>/registry/<key path>/<name>, so a restart of the machine removes
//   them. <run>/registry is made at boot by the system (a tmpfiles.d rule, group `tirnavelo`,
//   group-writable, set-group-id); the program only creates the key paths below it, each with
//   mode 0750 whatever the umask, so the group can read them.
// - Windows keeps 32-bit programs' keys in a separate view; there is one tree here.
//
// Failures carry the errno value, the way the Windows calls return a status code: ENOENT stands
// for "not found" (no key, no value, no subkey), EACCES for refused access, EOVERFLOW for a value
// larger than the reader's buffer, EINVAL for a value of another type or a bad name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace tir {

// Access masks, with the bit values of the Windows registry's.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyNotify = 0x0010;
inline constexpr std::uint32_t kKeyRead = 0x20019;

// Value type tag of binary data (REG_BINARY).
inline constexpr std::uint32_t kRegBinary = 3;

// A failure of a registry call: the errno value.
template <class T>
using RegResult = std::expected<T, int>;

// The root of the persistent tree and of the volatile tree, after the environment overrides.
std::filesystem::path registry_root();
std::filesystem::path registry_volatile_root();

// An open key: the directory and the access it was opened with. Closing is implicit.
class RegistryKey {
 public:
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // Opens an existing key of the machine-wide tree ("A\B\C") with the given access.
  static RegResult<RegistryKey> open_machine(std::string_view key_path, std::uint32_t access);

  // Opens an existing subkey (persistent or volatile) with the given access.
  RegResult<RegistryKey> open_subkey(std::string_view name, std::uint32_t access) const;

  // Creates the volatile subkey `name` unless it exists (then it is opened); needs
  // kKeyCreateSubKey on this key.
  RegResult<RegistryKey> create_volatile_subkey(std::string_view name, std::uint32_t access) const;

  // Reads a binary value of at most `limit` bytes. Needs kKeyQueryValue. A value of more than
  // `limit` bytes fails with EOVERFLOW (it is never shortened); a missing one with ENOENT.
  RegResult<SecretBytes> get_binary(std::string_view name, std::size_t limit) const;

  // Writes (creating or replacing) a binary value. Needs kKeySetValue.
  RegResult<void> set_binary(std::string_view name, ByteView data) const;

  // Deletes a value; ENOENT when there is none. Needs kKeySetValue.
  RegResult<void> delete_value(std::string_view name) const;

  const std::string& path() const noexcept { return key_path_; }
  std::uint32_t access() const noexcept { return access_; }

 private:
  RegistryKey(int dir_fd, std::string key_path, std::filesystem::path dir, std::uint32_t access)
      : dir_fd_(dir_fd), key_path_(std::move(key_path)), dir_(std::move(dir)), access_(access) {}
  void close() noexcept;

  int dir_fd_ = -1;            // O_PATH descriptor of the key's directory
  std::string key_path_;       // "A\B\C"
  std::filesystem::path dir_;  // the directory itself
  std::uint32_t access_ = 0;
};

}  // namespace tir
