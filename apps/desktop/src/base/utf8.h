// UTF-8 text shared by every reader and writer of outside text: validation, decoding one
// character at a time, encoding, Unicode white space and cutting on a character boundary.
//
// Decoding is strict: a well-formed sequence has no overlong form, no surrogate and nothing above
// U+10FFFF. Where a caller walks damaged text it decides itself what one bad byte stands for
// (kept as it is, a U+FFFD, or the end of the walk) and moves on by one byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tir {

// Whether the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes) noexcept;

// One decoded character: its code point and its length in bytes. `size` is 0 when the bytes
// there do not start a well-formed sequence (or there are no bytes).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t size = 0;
};

// The character that starts at byte `at`.
Utf8Char utf8_decode(std::string_view text, std::size_t at = 0) noexcept;
// The character that ends the text; size 0 when the text does not end with a well-formed one.
Utf8Char utf8_decode_last(std::string_view text) noexcept;

// Appends the UTF-8 form of a code point (which the caller knows to be a scalar value).
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(char32_t code_point);

// Unicode's White_Space property: tab to carriage return, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (the space a Korean input method types).
bool is_unicode_white_space(char32_t code_point) noexcept;
// The byte length of the white space character that starts (ends) the text; 0 when none does.
// Bytes that are not well-formed UTF-8 are never white space.
std::size_t white_space_at_start(std::string_view text) noexcept;
std::size_t white_space_at_end(std::string_view text) noexcept;
// The text without white space at either end.
std::string_view trim_white_space(std::string_view text) noexcept;

// Whether byte `at` begins a character (or is the end): it is not a continuation byte.
bool is_utf8_boundary(std::string_view text, std::size_t at) noexcept;
// The longest length of at most `max_bytes` that does not end inside a character (the text's
// whole length when it is short enough).
std::size_t utf8_cut_length(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace tir
