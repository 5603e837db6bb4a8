// The X keysyms of remote input: the protocol's key codes (Windows virtual-key numbers) as the
// keys an X keymap names, and typed characters as keysyms. Plain numbers, so that tests and the
// injector share one table without the X11 headers.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/input_event.h"

namespace tir::x11 {

using KeySymbol = std::uint32_t;

// The keysym pressed for a key of a "key" or "chord" event, or for a chord's modifier. Letters
// are their lower-case keys, so a chord letter is pressed without Shift unless the chord says so.
// None for a code no event carries.
std::optional<KeySymbol> keysym_for_key(KeyCode code) noexcept;

// The keysym of a typed character: Latin-1 characters are their own keysyms, every other one
// the Unicode keysym 0x01000000 + the code point.
KeySymbol keysym_for_character(char32_t character) noexcept;

}  // namespace tir::x11
