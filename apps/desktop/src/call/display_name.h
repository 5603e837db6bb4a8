// Display names received from peers, as the call uses them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tir {

inline constexpr std::size_t kDisplayNameMaxChars = 40;

// Removes control characters (U+0000-U+001F, U+007F-U+009F), format characters (Unicode
// category Cf: bidirectional embeddings, overrides and isolates, zero-width characters, the byte
// order mark and the like) and the line and paragraph separators U+2028/U+2029, then keeps the
// first 40 remaining characters. An invalid UTF-8 sequence counts as one U+FFFD.
std::string clean_display_name(std::string_view text);

// Whether a code point is removed by the cleaning.
bool display_name_drops(char32_t c) noexcept;

}  // namespace tir
