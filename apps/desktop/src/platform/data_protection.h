// Data protection: keeps secrets readable only by the same user (user scope) or by the machine's
// service and its enrolling users (machine scope). The stand-in for CryptProtectData.
//
// Linux form: AES-256-GCM under a random 256-bit key kept in a key file.
// - User scope: "user.key" (mode 0600) in $TIR_USER_KEY_DIR when set, else in
//   <user config dir>/tirnavelo/ ($XDG_CONFIG_HOME or ~/.config), outside the profile folder.
//   It is created on first protect, race-free (written whole under a temporary name, then
//   hard-linked into place, so two first users end up with one key).
// - Machine scope: $TIR_MACHINE_KEY_FILE when set, else /var/lib/tirnavelo/machine.key. The
//   installation creates it (readable by root and the `tirnavelo` group); the program never does.
// Each protection draws a fresh 96-bit nonce, so protecting the same bytes twice gives different
// output. Protected form: "TDP" magic, version 1, scope byte, 8-byte key id (first bytes of the
// key's SHA-256), 12-byte nonce, ciphertext, 16-byte tag; magic to key id is authenticated too.
// Every failure (missing or unreadable key, other user's key, damaged or foreign bytes) gives the
// one text kProtectionErrorText, without a cause.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace tir {

inline constexpr std::string_view kProtectionErrorText = "Windows 사용자 보호 저장소를 열 수 없습니다.";

enum class ProtectScope { User, Machine };
enum class ProtectDirection { Protect, Unprotect };

// Protect: `bytes` under the scope's key. Unprotect: the scope is read from the protected bytes
// and `scope` is ignored. The result is a new buffer that wipes itself on release.
Result<SecretBytes> dpapi_protect(ByteView bytes, ProtectDirection direction,
                                  ProtectScope scope = ProtectScope::User);

}  // namespace tir
