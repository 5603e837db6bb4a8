// Hexadecimal text: lowercase out, either case in. Errors never quote the text (it is often a
// secret or a token).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace tir {

// Two lowercase hex digits per byte, high nibble first.
std::string to_hex(ByteView bytes);
// The same, into a secret buffer (for secret values).
SecretString to_hex_secret(ByteView bytes);

// Reads hex digits (0-9, a-f, A-F). Errors: "16진수 오류: 길이가 홀수" and
// "16진수 오류: 위치 N, 16진수가 아닌 문자" (N counts characters from 0).
Result<Bytes> from_hex(std::string_view text);
Result<SecretBytes> from_hex_secret(std::string_view text);

// True exactly when the text is `len` characters of 0-9 / a-f.
bool is_lower_hex(std::string_view text, std::size_t len) noexcept;
// True exactly when the text is `len` characters of 0-9 / a-f / A-F.
bool is_hex(std::string_view text, std::size_t len) noexcept;
// The text with A-F turned to a-f (other characters unchanged).
std::string hex_to_lower(std::string_view text);

}  // namespace tir
