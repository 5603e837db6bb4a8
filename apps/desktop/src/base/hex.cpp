#include "base/hex.h"

#include <string>

namespace tir {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes into `out` (already sized to text.size() / 2).
Status decode_into(std::string_view text, unsigned char* out) {
  if (text.size() % 2 != 0) return fail("16진수 오류: 길이가 홀수");
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_value(text[i]);
    if (hi < 0) return fail("16진수 오류: 위치 " + std::to_string(i) + ", 16진수가 아닌 문자");
    const int lo = hex_value(text[i + 1]);
    if (lo < 0) return fail("16진수 오류: 위치 " + std::to_string(i + 1) + ", 16진수가 아닌 문자");
    out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return {};
}

}  // namespace

std::string to_hex(ByteView bytes) {
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

SecretString to_hex_secret(ByteView bytes) {
  SecretString out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

Result<Bytes> from_hex(std::string_view text) {
  Bytes out(text.size() / 2);
  if (auto st = decode_into(text, out.data()); !st) {
    wipe(out);
    return std::unexpected(std::move(st).error());
  }
  return out;
}

Result<SecretBytes> from_hex_secret(std::string_view text) {
  SecretBytes out;
  out.resize(text.size() / 2);
  if (auto st = decode_into(text, out.data()); !st) return std::unexpected(std::move(st).error());
  return out;
}

bool is_lower_hex(std::string_view text, std::size_t len) noexcept {
  if (text.size() != len) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_hex(std::string_view text, std::size_t len) noexcept {
  if (text.size() != len) return false;
  for (char c : text) {
    if (hex_value(c) < 0) return false;
  }
  return true;
}

std::string hex_to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tir
