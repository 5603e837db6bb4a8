#include "call/display_name.h"

#include <array>
#include <utility>

#include "base/utf8.h"

namespace tir {
namespace {

// Unicode general category Cf.
constexpr std::array<std::pair<char32_t, char32_t>, 22> kFormat{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0x2028, 0x2029},
}};

}  // namespace

bool display_name_drops(char32_t c) noexcept {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  for (auto [lo, hi] : kFormat)
    if (c >= lo && c <= hi) return true;
  return false;
}

std::string clean_display_name(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < kDisplayNameMaxChars;) {
    // A byte that does not start a well-formed sequence stands for U+FFFD.
    const Utf8Char d = utf8_decode(text, i);
    const char32_t c = d.size ? d.code_point : U'\uFFFD';
    i += d.size ? d.size : 1;
    if (display_name_drops(c)) continue;
    utf8_append(out, c);
    ++kept;
  }
  return out;
}

}  // namespace tir
