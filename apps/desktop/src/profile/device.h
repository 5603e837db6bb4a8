// This PC's identity on the host side: the device secret and the optional device-password
// verifier, kept protected in "device.bin" of the profile folder, and the PC ID derived from the
// secret and a signaling server's origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/crypto.h"  // hmac_sha256_hex: the host credential (secret text over the origin)
#include "base/error.h"
#include "base/secret.h"
#include "profile/password.h"

namespace tir {

inline constexpr std::string_view kDeviceFileName = "device.bin";

// The device record. `secret` is used as text (its bytes key the HMAC); it is never decoded.
// Move-only; releasing it (drop_device) wipes the secret and the verifier key.
struct Device {
  SecretString secret;
  std::optional<Password> password;

  Device clone() const;
};

// What one store operation does to the stored record (values as the window passes them).
enum class DeviceUpdateKind { ClearPassword = 0, SetPassword = 1, LoadOnly = 2 };

struct DeviceUpdate {
  DeviceUpdateKind kind = DeviceUpdateKind::LoadOnly;
  std::optional<Password> password;  // SetPassword only

  static DeviceUpdate load_only() { return {DeviceUpdateKind::LoadOnly, std::nullopt}; }
  static DeviceUpdate clear_password() { return {DeviceUpdateKind::ClearPassword, std::nullopt}; }
  static DeviceUpdate set_password(const Password& p) { return {DeviceUpdateKind::SetPassword, p}; }
};

// Under the profile lock: reads "device.bin" (creating a new secret and the file when it is
// missing), applies the update and writes the file again unless the update is LoadOnly on an
// existing file. Returns the record as stored. An existing file that cannot be read, unprotected
// or parsed is an error and is never replaced.
Result<Device> profile_device_store(const DeviceUpdate& update);

// The compact JSON of "device.bin": {"secret":"…","password":{…}|null}.
SecretString device_to_json(const Device& device);
// Reads it: keys in any order, unknown keys skipped, "secret" required, "password" null or
// missing = none; a key twice, a wrong type or trailing data is an error.
Result<Device> device_from_json(ByteView json);

// "D-" + the lowercase hex of the first 12 bytes of SHA-256 over hmac_sha256_hex(secret, origin).
std::string derive_pc_id(std::string_view secret, std::string_view origin);

// True exactly for "D-" followed by 24 characters of 0-9 / a-f (26 bytes).
bool is_pc_id(std::string_view text) noexcept;

}  // namespace tir
