// Cryptographic primitives over OpenSSL 3: SHA-256, HMAC-SHA-256, PBKDF2-HMAC-SHA256, system
// randomness, constant-time comparison and AES-256-GCM sealing. Failures of the library come back
// as errors with short English texts that never contain input bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace tir {

using Sha256Digest = std::array<unsigned char, 32>;

// SHA-256 of the bytes.
Sha256Digest sha256(ByteView data);
// The same as 64 lowercase hex digits.
std::string sha256_hex(ByteView data);

// Incremental SHA-256 (for files read in blocks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  void update(ByteView data);
  // The digest of everything given so far; the hasher then starts over empty.
  Sha256Digest finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// HMAC-SHA-256 (RFC 2104) keyed with `key` (any length) over `message`.
// The result is secret whenever the key is; wipe it (tir::wipe) or keep it in a SecretBytes.
Sha256Digest hmac_sha256(ByteView key, ByteView message);
// The same as 64 lowercase hex digits, kept in a secret buffer (it is a credential in several
// uses). Take `.view()` to compare or to derive further values.
SecretString hmac_sha256_hex(ByteView key, ByteView message);

// PBKDF2 with HMAC-SHA-256 (RFC 8018): `out.size()` bytes from password and salt.
// Errors: iterations == 0, an empty output, or a library failure.
Status pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations,
                          std::span<unsigned char> out);
Result<SecretBytes> pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations,
                                       std::size_t out_len);

// Fills the buffer from the operating system's randomness (OpenSSL RAND_bytes over getrandom).
// A failure is an error ("RAND_bytes failed"), never weak randomness.
Status fill_random(std::span<unsigned char> out);
Result<Bytes> random_bytes(std::size_t n);
Result<SecretBytes> random_secret_bytes(std::size_t n);
// A fresh identifier: 16 random bytes as 32 lowercase hex digits.
Result<std::string> random_id_hex();

// True exactly when a and b have the same length and the same bytes. The content comparison
// takes the same time wherever they differ (CRYPTO_memcmp); a length mismatch returns false
// at once without comparing contents (lengths are not secret).
bool constant_time_equal(ByteView a, ByteView b) noexcept;

// AES-256-GCM. A sealed value is laid out as
//   nonce (12 bytes, fresh random for every seal) || ciphertext (same length as the plaintext)
//   || tag (16 bytes),
// so it is always 28 bytes longer than the plaintext. The associated data is authenticated but
// not stored; open() must be given the same associated data.
inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;
inline constexpr std::size_t kAesGcmOverhead = kAesGcmNonceSize + kAesGcmTagSize;

// Errors: a key that is not 32 bytes, randomness or library failure.
Result<Bytes> aes256_gcm_seal(ByteView key, ByteView plaintext, ByteView associated_data = {});
// Seals with a caller-chosen nonce (12 bytes). Only for known-answer checks: a nonce must never
// be used twice with one key.
Result<Bytes> aes256_gcm_seal_with_nonce(ByteView key, ByteView nonce, ByteView plaintext,
                                         ByteView associated_data = {});
// Opens a sealed value. A wrong key, changed associated data, a value shorter than 28 bytes or
// any change to nonce, ciphertext or tag all give the same error, kAesGcmOpenFailed.
// A key that is not 32 bytes is a separate error (a caller's mistake, not a tamper).
Result<SecretBytes> aes256_gcm_open(ByteView key, ByteView sealed, ByteView associated_data = {});
inline constexpr std::string_view kAesGcmOpenFailed = "AES-GCM open failed";

}  // namespace tir
