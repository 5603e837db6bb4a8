// Names of transferred files: the rules every relative path and every list of batch items must
// satisfy (the Windows name rules are kept on Linux because Windows peers rely on them), and the
// printable forms of names shown to the user.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tir {

inline constexpr std::uint64_t kMaxFileBytes = 268'435'456;
inline constexpr std::size_t kMaxPathBytes = 1024;
inline constexpr std::size_t kMaxPathComponents = 64;
inline constexpr std::size_t kMaxListItems = 4096;
inline constexpr std::size_t kMaxListPathBytes = 1'048'576;

// One item of a batch list.
struct Entry {
  std::string path;
  std::uint64_t size = 0;
  bool directory = false;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Full Unicode upper-casing (root locale).
std::string upper_full(std::string_view utf8);

// `files_check_relative_path`.
Status files_check_relative_path(std::string_view path);
// `batch_check_manifest`.
Status batch_check_manifest(const std::vector<Entry>& items);

// `files_printable_name`: drops C0 and C1 controls, keeps the first `limit` characters.
std::string files_printable_name(std::string_view text, std::size_t limit);
// The form shown on status lines: the printable name without bidirectional and other format
// characters (category Cf) and without U+2028/U+2029, so a name cannot reorder the line.
std::string files_display_name(std::string_view text);
// `file_name_has_forbidden_chars`.
bool file_name_has_forbidden_chars(std::string_view text);

// `parse_sha256_hex` + `hex_digest_to_lower`: the lowercase digest, or empty when `text` is not
// exactly 64 hexadecimal digits.
std::string parse_sha256_lower(std::string_view text);

// Cuts `name` at a character boundary so that it takes at most `bytes` bytes.
std::string cut_utf8(std::string_view name, std::size_t bytes);

}  // namespace tir
