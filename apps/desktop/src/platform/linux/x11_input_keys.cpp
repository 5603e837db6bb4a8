#include "platform/linux/x11_input_keys.h"

#include <array>

namespace tir::x11 {
namespace {

struct KeyPair {
  KeyCode code;
  KeySymbol keysym;
};

// Values from X11/keysymdef.h.
constexpr KeyPair kNamedKeys[] = {
    {8, 0xff08},    // BackSpace
    {9, 0xff09},    // Tab
    {13, 0xff0d},   // Return
    {16, 0xffe1},   // Shift_L
    {17, 0xffe3},   // Control_L
    {18, 0xffe9},   // Alt_L
    {27, 0xff1b},   // Escape
    {33, 0xff55},   // Prior (Page Up)
    {34, 0xff56},   // Next (Page Down)
    {35, 0xff57},   // End
    {36, 0xff50},   // Home
    {37, 0xff51},   // Left
    {38, 0xff52},   // Up
    {39, 0xff53},   // Right
    {40, 0xff54},   // Down
    {46, 0xffff},   // Delete
    {113, 0xffbf},  // F2
    {114, 0xffc0},  // F3
    {116, 0xffc2},  // F5
};

}  // namespace

std::optional<KeySymbol> keysym_for_key(KeyCode code) noexcept {
  if (code >= 'A' && code <= 'Z') return KeySymbol{code} - 'A' + 'a';
  if (code >= '0' && code <= '9') return KeySymbol{code};
  for (const auto& k : kNamedKeys)
    if (k.code == code) return k.keysym;
  return std::nullopt;
}

KeySymbol keysym_for_character(char32_t character) noexcept {
  const auto cp = static_cast<KeySymbol>(character);
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x01000000u | cp;
}

}  // namespace tir::x11
