#include "profile/password.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/data_protection.h"
#include "profile/contacts.h"
#include "profile/storage.h"

namespace tir {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends a byte array as [n,n,...].
void append_byte_array(SecretString& out, const unsigned char* bytes, std::size_t n) {
  out.push_back('[');
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    unsigned v = bytes[i];
    if (v >= 100) out.push_back(static_cast<char>('0' + v / 100));
    if (v >= 10) out.push_back(static_cast<char>('0' + (v / 10) % 10));
    out.push_back(static_cast<char>('0' + v % 10));
  }
  out.push_back(']');
}

// Reads a member that must be an array of exactly N byte values.
template <std::size_t N>
Status read_byte_array(const nlohmann::json& object, std::string_view key,
                       std::array<unsigned char, N>& out) {
  auto arr = get_array(object, key);
  if (!arr) return std::unexpected(arr.error());
  const nlohmann::json& a = **arr;
  auto bad = [&] {
    return fail("JSON 오류: \"" + std::string(key) + "\" 키의 값이 " + std::to_string(N) +
                "바이트 배열이 아님");
  };
  if (a.size() != N) return bad();
  for (std::size_t i = 0; i < N; ++i) {
    auto v = json_as_u64(a[i]);
    if (!v || *v > 255) {
      wipe(out.data(), out.size());
      return bad();
    }
    out[i] = static_cast<unsigned char>(*v);
  }
  return {};
}

}  // namespace

void zeroize_key_32(std::array<unsigned char, kPasswordKeySize>& key) noexcept {
  wipe(key.data(), key.size());
}

void PrintTo(const Password&, std::ostream* os) { *os << "<password verifier>"; }

Result<Password> derive_password_key(ByteView password,
                                     const std::array<unsigned char, kPasswordSaltSize>& salt) {
  Password out;
  out.salt = salt;
  auto st = pbkdf2_hmac_sha256(password, salt, kPasswordIterations, out.key);
  if (!st) return std::unexpected(st.error());
  return out;
}

Result<Password> new_password_verifier(ByteView password) {
  auto salt = system_random_16();
  if (!salt) return std::unexpected(salt.error());
  return derive_password_key(password, *salt);
}

void password_to_json(const Password& password, SecretString& out) {
  out.append(std::string_view(R"({"salt":)"));
  append_byte_array(out, password.salt.data(), password.salt.size());
  out.append(std::string_view(R"(,"key":)"));
  append_byte_array(out, password.key.data(), password.key.size());
  out.push_back('}');
}

Result<Password> password_from_json(const nlohmann::json& value) {
  if (auto st = require_object(value); !st) return std::unexpected(st.error());
  Password out;
  if (auto st = read_byte_array(value, "salt", out.salt); !st) return std::unexpected(st.error());
  if (auto st = read_byte_array(value, "key", out.key); !st) return std::unexpected(st.error());
  return out;
}

void json_append_string(SecretString& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out.append(std::string_view("\\\"")); ++i; continue;
      case '\\': out.append(std::string_view("\\\\")); ++i; continue;
      case '\b': out.append(std::string_view("\\b")); ++i; continue;
      case '\f': out.append(std::string_view("\\f")); ++i; continue;
      case '\n': out.append(std::string_view("\\n")); ++i; continue;
      case '\r': out.append(std::string_view("\\r")); ++i; continue;
      case '\t': out.append(std::string_view("\\t")); ++i; continue;
      default: break;
    }
    if (c < 0x20) {
      out.append(std::string_view("\\u00"));
      out.push_back(kHexDigits[c >> 4]);
      out.push_back(kHexDigits[c & 15]);
      ++i;
      continue;
    }
    const std::size_t len = utf8_decode(text, i).size;
    if (len == 0) {
      out.append(std::string_view("\xEF\xBF\xBD"));
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  out.push_back('"');
}

void wipe_json_secrets(nlohmann::json& value) noexcept {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      wipe(*value.get_ptr<std::string*>());
      break;
    case nlohmann::json::value_t::number_unsigned:
      *value.get_ptr<nlohmann::json::number_unsigned_t*>() = 0;
      break;
    case nlohmann::json::value_t::number_integer:
      *value.get_ptr<nlohmann::json::number_integer_t*>() = 0;
      break;
    case nlohmann::json::value_t::number_float:
      *value.get_ptr<nlohmann::json::number_float_t*>() = 0;
      break;
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (auto& v : value) wipe_json_secrets(v);
      break;
    default:
      break;
  }
}

Result<SecretJson> parse_secret_json(std::string_view text, std::vector<std::string_view> known_keys) {
  JsonReadRules rules;
  rules.known_keys = std::move(known_keys);
  auto doc = parse_json_strict(text, rules);
  if (!doc) return std::unexpected(doc.error());
  return SecretJson(std::move(*doc));
}

Result<std::string> seal_saved_login(std::string_view server, std::string_view pc_id,
                                     const Password& password) {
  SecretString plain;
  plain.push_back('[');
  json_append_string(plain, server);
  plain.push_back(',');
  json_append_string(plain, pc_id);
  plain.push_back(',');
  password_to_json(password, plain);
  plain.push_back(']');
  auto sealed = dpapi_protect(plain, ProtectDirection::Protect, ProtectScope::User);
  plain.reset();
  if (!sealed) return std::unexpected(sealed.error());
  return to_hex(*sealed);
}

Result<std::optional<Password>> open_saved_login(const std::optional<std::string>& saved_login,
                                                 std::string_view server, std::string_view address) {
  if (!saved_login) return std::optional<Password>{};
  auto sealed = from_hex(*saved_login);
  if (!sealed) return std::unexpected(sealed.error());
  auto plain = dpapi_protect(*sealed, ProtectDirection::Unprotect);
  if (!plain) return std::unexpected(plain.error());
  auto parsed = parse_secret_json(plain->view(), {"salt", "key"});
  plain->reset();
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& a = parsed->value();
  if (!a.is_array() || a.size() != 3 || !a[0].is_string() || !a[1].is_string() || !a[2].is_object())
    return fail("JSON 오류: 저장된 비밀번호의 형식이 아님");
  auto pw = password_from_json(a[2]);
  if (!pw) return std::unexpected(pw.error());
  if (a[0].get_ref<const std::string&>() != server || a[1].get_ref<const std::string&>() != address)
    return fail(std::string(kSavedLoginOtherPcText));
  return std::optional<Password>(std::move(*pw));
}

Result<std::optional<Password>> profile_open_saved_login(const Contact& contact) {
  return open_saved_login(contact.saved_login, contact.server, contact.address);
}

}  // namespace tir
