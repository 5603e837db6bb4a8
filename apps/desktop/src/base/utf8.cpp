#include "base/utf8.h"

namespace tir {

Utf8Char utf8_decode(std::string_view s, std::size_t at) noexcept {
  if (at >= s.size()) return {};
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  std::size_t len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c == 0xE0) len = 3, cp = c & 0x0F, lo = 0xA0;  // no overlong forms
  else if (c >= 0xE1 && c <= 0xEC) len = 3, cp = c & 0x0F;
  else if (c == 0xED) len = 3, cp = c & 0x0F, hi = 0x9F;  // no surrogates
  else if (c >= 0xEE && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c == 0xF0) len = 4, cp = c & 0x07, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4, cp = c & 0x07;
  else if (c == 0xF4) len = 4, cp = c & 0x07, hi = 0x8F;  // nothing above U+10FFFF
  else return {};
  if (s.size() - at < len) return {};
  if (b(1) < lo || b(1) > hi) return {};
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  return {cp, len};
}

Utf8Char utf8_decode_last(std::string_view s) noexcept {
  if (s.empty()) return {};
  // A character is at most 4 bytes: step back over at most 3 continuation bytes.
  std::size_t start = s.size() - 1;
  while (start > 0 && s.size() - start < 4 && !is_utf8_boundary(s, start)) --start;
  const Utf8Char c = utf8_decode(s, start);
  if (c.size == 0 || start + c.size != s.size()) return {};
  return c;
}

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = utf8_decode(s, i).size;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_encode(char32_t cp) {
  std::string out;
  utf8_append(out, cp);
  return out;
}

bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t white_space_at_start(std::string_view s) noexcept {
  const Utf8Char c = utf8_decode(s);
  return c.size != 0 && is_unicode_white_space(c.code_point) ? c.size : 0;
}

std::size_t white_space_at_end(std::string_view s) noexcept {
  const Utf8Char c = utf8_decode_last(s);
  return c.size != 0 && is_unicode_white_space(c.code_point) ? c.size : 0;
}

std::string_view trim_white_space(std::string_view s) noexcept {
  while (const std::size_t n = white_space_at_start(s)) s.remove_prefix(n);
  while (const std::size_t n = white_space_at_end(s)) s.remove_suffix(n);
  return s;
}

bool is_utf8_boundary(std::string_view s, std::size_t at) noexcept {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

std::size_t utf8_cut_length(std::string_view s, std::size_t max_bytes) noexcept {
  if (s.size() <= max_bytes) return s.size();
  std::size_t end = max_bytes;
  while (end > 0 && !is_utf8_boundary(s, end)) --end;
  return end;
}

}  // namespace tir
