// Device-password verifiers: the salt and the PBKDF2 key that prove a device password without
// storing it, their JSON form, and the saved device password that a contact may keep.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace tir {

struct Contact;

inline constexpr std::uint32_t kPasswordIterations = 600'000;
inline constexpr std::size_t kPasswordSaltSize = 16;
inline constexpr std::size_t kPasswordKeySize = 32;

inline constexpr std::string_view kSavedLoginOtherPcText = "저장된 비밀번호의 대상 PC가 다릅니다.";

// Overwrites a 32-byte key with zeros.
void zeroize_key_32(std::array<unsigned char, kPasswordKeySize>& key) noexcept;

// A verifier: random salt and the key PBKDF2 derives from the password and the salt. The key is
// what a proof needs, so it is wiped whenever a Password is released.
struct Password {
  std::array<unsigned char, kPasswordSaltSize> salt{};
  std::array<unsigned char, kPasswordKeySize> key{};

  ~Password() { zeroize_key_32(key); }

  friend bool operator==(const Password&, const Password&) = default;
  // Google Test's printer: never shows the key.
  friend void PrintTo(const Password&, std::ostream* os);
};

// PBKDF2-HMAC-SHA256, 600,000 iterations, over the password's bytes as given (neither trimmed
// nor normalised): the verifier {salt, key}. Blocks for the whole derivation.
Result<Password> derive_password_key(ByteView password,
                                     const std::array<unsigned char, kPasswordSaltSize>& salt);

// A fresh salt from the system random source ("난수를 생성할 수 없습니다." when there is none)
// and the key derived from it. Runs the full derivation: call it off the window thread.
Result<Password> new_password_verifier(ByteView password);

// Appends the compact JSON form {"salt":[16 numbers],"key":[32 numbers]}.
void password_to_json(const Password& password, SecretString& out);
// Reads the object form: both keys required, in any order, unknown keys skipped; exactly 16
// and 32 integers from 0 to 255. Errors name the key, never a value.
Result<Password> password_from_json(const nlohmann::json& value);

// Appends a JSON string literal (quotes and escapes; an invalid UTF-8 sequence becomes U+FFFD)
// for records that hold secrets, so no unwiped copy is made.
void json_append_string(SecretString& out, std::string_view text);
// Wipes a parsed record before it is dropped: every string (whole capacity) and every number
// is overwritten.
void wipe_json_secrets(nlohmann::json& value) noexcept;

// A parsed record that carries secrets; wiped with wipe_json_secrets when it goes away.
class SecretJson {
 public:
  explicit SecretJson(nlohmann::json value) : value_(std::move(value)) {}
  SecretJson(SecretJson&& other) noexcept : value_(std::move(other.value_)) {}
  SecretJson& operator=(SecretJson&&) = delete;
  ~SecretJson() { wipe_json_secrets(value_); }
  const nlohmann::json& value() const noexcept { return value_; }

 private:
  nlohmann::json value_;
};

// Reads a secret-bearing record with the strict reader; a duplicate is named only when it is
// one of the record's keys, and no error quotes the text.
Result<SecretJson> parse_secret_json(std::string_view text, std::vector<std::string_view> known_keys);

// The "saved_login" text of a contact: the compact JSON array [server, PC ID, verifier],
// protected in user scope and written as lowercase hex.
Result<std::string> seal_saved_login(std::string_view server, std::string_view pc_id,
                                     const Password& password);

// Opens a contact's saved device password. No "saved_login": none. Hex of either case is read;
// the sealed record must name the contact's own server and PC ID, else kSavedLoginOtherPcText.
Result<std::optional<Password>> profile_open_saved_login(const Contact& contact);
// The same on the three texts.
Result<std::optional<Password>> open_saved_login(const std::optional<std::string>& saved_login,
                                                 std::string_view server, std::string_view address);

}  // namespace tir
