// The installed host's enrollment: the proof that this PC was set up for password access
// against one signaling server, with the device password's verifier, kept machine-wide in the
// key SOFTWARE\Tirnavelo\HostEnrollment (value "Enrollment", protected in machine scope), and
// the volatile marker "DesktopStarted" that sends the boot host idle until the next restart.
//
// Every operation is synchronous, short and takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret.h"
#include "platform/registry.h"
#include "profile/device.h"
#include "profile/password.h"

namespace tir {

inline constexpr std::string_view kHostEnrollmentKeyPath = "SOFTWARE\\Tirnavelo\\HostEnrollment";
inline constexpr std::string_view kEnrollmentValueName = "Enrollment";
inline constexpr std::string_view kLegacyPairingValueName = "ConsolePairing";
inline constexpr std::string_view kDesktopStartedKeyName = "DesktopStarted";
inline constexpr std::size_t kEnrollmentReadLimit = 8192;
inline constexpr std::string_view kEnrollmentKeyAccessText =
    "설치형 호스트의 장치 설정에 접근할 수 없습니다. 설치할 때 사용한 Windows 계정을 확인하세요.";

// The enrollment record. Move-only; releasing it (drop_enrollment) wipes the credential and the
// verifier key.
struct Enrollment {
  std::string server;       // origin of the signaling server address
  SecretString credential;  // hmac_sha256_hex(device secret, server)
  Password verifier;
  bool desktop = false;     // every record this program writes has true

  Enrollment clone() const;
};

// {"server":…,"credential":…,"verifier":{…},"desktop":true|false}, compact.
SecretString enrollment_to_json(const Enrollment& enrollment);
// Keys in any order, unknown keys skipped; server, credential and verifier required; desktop
// optional (false). A key twice or trailing data is an error.
Result<Enrollment> enrollment_from_json(ByteView json);
// Unprotects a stored value and reads it; the plaintext is wiped.
Result<Enrollment> open_enrollment_value(ByteView stored);

// Opens the enrollment key with the given access (kKey* masks). Failure: kEnrollmentKeyAccessText
// with the system error as cause.
Result<RegistryKey> open_host_enrollment_key(std::uint32_t access);

// The stored bytes of "Enrollment" (at most 8,192; a larger value is an error), none when absent.
Result<std::optional<SecretBytes>> read_enrollment_value(const RegistryKey& key);

// The boot host's read: none when the "DesktopStarted" marker exists or there is no enrollment,
// else the stored (protected) bytes. Does not look at TIR_PROFILE_DIR.
Result<std::optional<SecretBytes>> read_boot_enrollment();

// Whether this PC is enrolled for `server` with `device`: the stored record's server equals the
// address's origin and its credential equals hmac_sha256_hex(device secret, origin). With
// TIR_PROFILE_DIR set: whether the device has a password, without reading anything.
Result<bool> check_host_enrollment(std::string_view server, const Device& device);

// Writes the enrollment for `device` (server origin, credential, verifier, desktop = true) when
// the device has a password, else deletes it; deletes the legacy "ConsolePairing" first. Does
// nothing outside the installed host executable or with TIR_PROFILE_DIR set.
Status save_host_enrollment(std::string_view server, const Device* device);
// The same with the installed-host flag given (tests).
Status save_host_enrollment_as(std::string_view server, const Device* device, bool installed_host);

// Creates the volatile "DesktopStarted" subkey (an existing one is success). Does nothing with
// TIR_PROFILE_DIR set.
Status mark_desktop_started();

}  // namespace tir
