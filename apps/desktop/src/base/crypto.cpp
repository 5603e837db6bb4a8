#include "base/crypto.h"

#include <climits>
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/hex.h"

namespace tir {

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const noexcept { EVP_CIPHER_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

[[noreturn]] void crypto_abort(const char* what) {
  // SHA-256 and HMAC cannot fail short of memory exhaustion or a broken library; there is no
  // sound value to return, so treat it like an allocation failure.
  (void)what;
  throw std::bad_alloc();
}

MdCtx new_sha256_ctx() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) crypto_abort("sha256 init");
  return ctx;
}

// Feeds data to the cipher in pieces that fit an int.
template <class F>
bool in_int_chunks(ByteView data, F&& f) {
  const unsigned char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const int n = left > static_cast<std::size_t>(INT_MAX / 2) ? INT_MAX / 2 : static_cast<int>(left);
    if (!f(p, n)) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// ---- SHA-256 ------------------------------------------------------------------------------

struct Sha256::State {
  MdCtx ctx = new_sha256_ctx();
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(ByteView data) {
  if (!state_) state_ = std::make_unique<State>();
  if (data.empty()) return;
  if (EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) crypto_abort("sha256 update");
}

Sha256Digest Sha256::finish() {
  if (!state_) state_ = std::make_unique<State>();
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), out.data(), &len) != 1 || len != out.size()) {
    crypto_abort("sha256 final");
  }
  if (EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1) crypto_abort("sha256 init");
  return out;
}

std::string Sha256::finish_hex() { return to_hex(finish()); }

Sha256Digest sha256(ByteView data) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    crypto_abort("sha256");
  }
  return out;
}

std::string sha256_hex(ByteView data) { return to_hex(sha256(data)); }

// ---- HMAC ---------------------------------------------------------------------------------

Sha256Digest hmac_sha256(ByteView key, ByteView message) {
  Sha256Digest out{};
  unsigned int len = 0;
  static const unsigned char kNoKey = 0;
  // HMAC() treats a null key with length 0 as "no key"; pass a valid pointer for the empty key.
  const unsigned char* key_data = key.empty() ? &kNoKey : key.data();
  if (key.size() > static_cast<std::size_t>(INT_MAX)) crypto_abort("hmac key size");
  if (HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), message.data(), message.size(),
           out.data(), &len) == nullptr ||
      len != out.size()) {
    crypto_abort("hmac");
  }
  return out;
}

SecretString hmac_sha256_hex(ByteView key, ByteView message) {
  Sha256Digest mac = hmac_sha256(key, message);
  SecretString out = to_hex_secret(mac);
  wipe(mac);
  return out;
}

// ---- PBKDF2 -------------------------------------------------------------------------------

Status pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations,
                          std::span<unsigned char> out) {
  if (iterations == 0) return fail("PBKDF2: iteration count is 0");
  if (out.empty()) return fail("PBKDF2: empty output");
  if (iterations > static_cast<std::uint32_t>(INT_MAX) ||
      password.size() > static_cast<std::size_t>(INT_MAX) ||
      salt.size() > static_cast<std::size_t>(INT_MAX) ||
      out.size() > static_cast<std::size_t>(INT_MAX)) {
    return fail("PBKDF2: argument too large");
  }
  static const char kEmpty = 0;
  const char* pw = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  static const unsigned char kNoSalt = 0;
  const unsigned char* s = salt.empty() ? &kNoSalt : salt.data();
  if (PKCS5_PBKDF2_HMAC(pw, static_cast<int>(password.size()), s, static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()),
                        out.data()) != 1) {
    wipe(out);
    return fail("PKCS5_PBKDF2_HMAC failed");
  }
  return {};
}

Result<SecretBytes> pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint32_t iterations,
                                       std::size_t out_len) {
  SecretBytes out;
  out.resize(out_len);
  if (auto st = pbkdf2_hmac_sha256(password, salt, iterations, out.mutable_bytes()); !st) {
    return std::unexpected(std::move(st).error());
  }
  return out;
}

// ---- randomness ---------------------------------------------------------------------------

Status fill_random(std::span<unsigned char> out) {
  unsigned char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const int n = left > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    if (RAND_bytes(p, n) != 1) {
      wipe(out);
      return fail("RAND_bytes failed");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<Bytes> random_bytes(std::size_t n) {
  Bytes out(n);
  if (auto st = fill_random(out); !st) return std::unexpected(std::move(st).error());
  return out;
}

Result<SecretBytes> random_secret_bytes(std::size_t n) {
  SecretBytes out;
  out.resize(n);
  if (auto st = fill_random(out.mutable_bytes()); !st) return std::unexpected(std::move(st).error());
  return out;
}

Result<std::string> random_id_hex() {
  std::array<unsigned char, 16> id{};
  if (auto st = fill_random(id); !st) return std::unexpected(std::move(st).error());
  return to_hex(id);
}

// ---- comparison ---------------------------------------------------------------------------

bool constant_time_equal(ByteView a, ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// ---- AES-256-GCM --------------------------------------------------------------------------

namespace {

Status check_key(ByteView key) {
  if (key.size() != kAesGcmKeySize) return fail("AES-GCM key must be 32 bytes");
  return {};
}

}  // namespace

Result<Bytes> aes256_gcm_seal_with_nonce(ByteView key, ByteView nonce, ByteView plaintext,
                                         ByteView associated_data) {
  if (auto st = check_key(key); !st) return std::unexpected(std::move(st).error());
  if (nonce.size() != kAesGcmNonceSize) return fail("AES-GCM nonce must be 12 bytes");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("EVP_CIPHER_CTX_new failed");
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return fail("AES-GCM seal failed");
  }
  Bytes out(kAesGcmNonceSize + plaintext.size() + kAesGcmTagSize);
  std::memcpy(out.data(), nonce.data(), kAesGcmNonceSize);
  int n = 0;
  bool ok = in_int_chunks(associated_data, [&](const unsigned char* p, int len) {
    return EVP_EncryptUpdate(ctx.get(), nullptr, &n, p, len) == 1;
  });
  unsigned char* c = out.data() + kAesGcmNonceSize;
  ok = ok && in_int_chunks(plaintext, [&](const unsigned char* p, int len) {
         if (EVP_EncryptUpdate(ctx.get(), c, &n, p, len) != 1 || n != len) return false;
         c += n;
         return true;
       });
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), c, &n) == 1 && n == 0;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize),
                                 out.data() + kAesGcmNonceSize + plaintext.size()) == 1;
  if (!ok) return fail("AES-GCM seal failed");
  return out;
}

Result<Bytes> aes256_gcm_seal(ByteView key, ByteView plaintext, ByteView associated_data) {
  if (auto st = check_key(key); !st) return std::unexpected(std::move(st).error());
  std::array<unsigned char, kAesGcmNonceSize> nonce{};
  if (auto st = fill_random(nonce); !st) return std::unexpected(std::move(st).error());
  return aes256_gcm_seal_with_nonce(key, nonce, plaintext, associated_data);
}

Result<SecretBytes> aes256_gcm_open(ByteView key, ByteView sealed, ByteView associated_data) {
  if (auto st = check_key(key); !st) return std::unexpected(std::move(st).error());
  if (sealed.size() < kAesGcmOverhead) return fail(std::string(kAesGcmOpenFailed));
  const std::size_t text_len = sealed.size() - kAesGcmOverhead;
  const unsigned char* nonce = sealed.data();
  const ByteView ciphertext(sealed.data() + kAesGcmNonceSize, text_len);
  // The tag is handed to OpenSSL through a non-const pointer; copy it.
  std::array<unsigned char, kAesGcmTagSize> tag{};
  std::memcpy(tag.data(), sealed.data() + kAesGcmNonceSize + text_len, kAesGcmTagSize);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail("EVP_CIPHER_CTX_new failed");
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
    return fail(std::string(kAesGcmOpenFailed));
  }
  SecretBytes out;
  out.resize(text_len);
  int n = 0;
  bool ok = in_int_chunks(associated_data, [&](const unsigned char* p, int len) {
    return EVP_DecryptUpdate(ctx.get(), nullptr, &n, p, len) == 1;
  });
  unsigned char* d = out.data();
  ok = ok && in_int_chunks(ciphertext, [&](const unsigned char* p, int len) {
         if (EVP_DecryptUpdate(ctx.get(), d, &n, p, len) != 1 || n != len) return false;
         d += n;
         return true;
       });
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize),
                                 tag.data()) == 1;
  // The final step checks the tag; on a mismatch the decrypted bytes are dropped (wiped).
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), d, &n) == 1 && n == 0;
  if (!ok) return fail(std::string(kAesGcmOpenFailed));
  return out;
}

}  // namespace tir
