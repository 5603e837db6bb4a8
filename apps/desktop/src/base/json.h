// JSON reading and writing over nlohmann-json.
//
// Reading is strict: exactly one value, nothing but white space after it, no byte order mark,
// valid UTF-8 everywhere, no key given twice in any object (unless the rules allow it), exact
// integers and a bounded nesting depth. Numbers are kept as follows:
//   - an integer literal without '-' (0 .. 2^64-1) is number_unsigned, exact;
//   - an integer literal with '-' (-1 .. -2^63) is number_integer, exact;
//   - "-0" is kept as the double -0.0 (an integer cannot carry its sign), so it is never read as
//     an unsigned integer;
//   - an integer literal outside those ranges is an error (it never becomes a double);
//   - a literal with a fraction or exponent is a double (number_float); one that overflows a
//     double is an error.
//
// Error texts never contain input bytes: only the byte position and the kind of fault, in the
// form "JSON 오류: 위치 17, 중복된 키". A duplicate key is named only when it is one of the
// record's known keys given in the rules ("JSON 오류: 위치 17, 중복된 키 \"token\""). The position
// is the number of bytes read when the fault was found (the 1-based index of the offending byte
// in most cases). Callers wrap the error with their own sentence.
//
// Writing is compact (no white space between tokens). Objects of nlohmann::json come out with
// sorted keys (objects built at run time); nlohmann::ordered_json keeps insertion order (stored
// records, built in field order). Writing never throws for invalid UTF-8 in a string: each
// invalid byte sequence is replaced by U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/secret.h"

namespace tir {

// The deepest nesting any reader accepts, whatever its rules ask.
inline constexpr std::size_t kJsonDepthCeiling = 512;

struct JsonReadRules {
  // Keys the record defines; a duplicate of one of these is named in the error.
  std::vector<std::string_view> known_keys{};
  // Most arrays/objects open at once (the top-level container counts as 1). Values above
  // kJsonDepthCeiling are held to it: copying, writing and comparing a value recurse once per
  // level, so nesting without a bound would overflow the stack. 0 admits no array or object.
  std::size_t max_depth = 64;
  // A key given twice keeps its last value instead of being an error (only for formats that
  // say so).
  bool allow_duplicate_keys = false;
};

// Parses exactly one JSON value (see the rules above).
Result<nlohmann::json> parse_json_strict(std::string_view text, const JsonReadRules& rules = {});

// Compact text; never throws for invalid UTF-8 (replaced by U+FFFD).
std::string to_json_text(const nlohmann::json& value);
std::string to_json_text(const nlohmann::ordered_json& value);
// The same text written straight into a secret buffer (records holding secrets), so no
// unwiped copy of it is left behind by growing strings.
SecretString to_json_secret(const nlohmann::json& value);
SecretString to_json_secret(const nlohmann::ordered_json& value);

// Overwrites every string value inside (whole capacity) before the value is dropped; used on
// parsed records that held secrets. Keys are left alone (they are record field names).
void wipe_json(nlohmann::json& value) noexcept;
void wipe_json(nlohmann::ordered_json& value) noexcept;

// Typed member access for record readers. `object` must be a JSON object, else
// "JSON 오류: 객체가 아님". Errors name the key and the expected kind, never the value:
//   "JSON 오류: \"token\" 키가 없음"
//   "JSON 오류: \"token\" 키의 값이 문자열이 아님" (… 0 이상의 정수가 아님 / 정수가 아님 /
//   true/false가 아님 / 배열이 아님 / 객체가 아님)
// The optional variants treat a missing member and null alike (nullopt).
// Integers: get_u64 accepts only non-negative integers (not -0, not 5.0); get_i64 accepts any
// integer that fits an int64.
Status require_object(const nlohmann::json& value);
Result<std::string> get_string(const nlohmann::json& object, std::string_view key);
Result<std::optional<std::string>> get_optional_string(const nlohmann::json& object,
                                                       std::string_view key);
// Copies a string member into a secret buffer.
Result<SecretString> get_secret_string(const nlohmann::json& object, std::string_view key);
Result<std::uint64_t> get_u64(const nlohmann::json& object, std::string_view key);
Result<std::optional<std::uint64_t>> get_optional_u64(const nlohmann::json& object,
                                                      std::string_view key);
Result<std::int64_t> get_i64(const nlohmann::json& object, std::string_view key);
Result<std::optional<std::int64_t>> get_optional_i64(const nlohmann::json& object,
                                                     std::string_view key);
Result<bool> get_bool(const nlohmann::json& object, std::string_view key);
Result<std::optional<bool>> get_optional_bool(const nlohmann::json& object, std::string_view key);
// Members that are arrays/objects; the pointer refers into `object`. Optional variants give
// nullptr for a missing or null member.
Result<const nlohmann::json*> get_array(const nlohmann::json& object, std::string_view key);
Result<const nlohmann::json*> get_object(const nlohmann::json& object, std::string_view key);
Result<const nlohmann::json*> get_optional_array(const nlohmann::json& object,
                                                 std::string_view key);
Result<const nlohmann::json*> get_optional_object(const nlohmann::json& object,
                                                  std::string_view key);

// The value itself as a non-negative integer (array elements such as byte lists);
// std::nullopt when it is anything else.
std::optional<std::uint64_t> json_as_u64(const nlohmann::json& value) noexcept;

}  // namespace tir
