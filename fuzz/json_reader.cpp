// The strict JSON reader on arbitrary bytes. The first byte picks the rules (the depth limit,
// duplicate keys allowed or not, known keys named); the rest is the text. What reads must write
// back to text that reads to the same value; what does not must give a position-and-kind error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "base/json.h"
#include "base/utf8.h"

namespace {


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  tir::JsonReadRules rules;
  // Depths 0..31, the default, and beyond the ceiling.
  switch (mode & 0x3) {
    case 0: break;
    case 1: rules.max_depth = (mode >> 3) & 0x1f; break;
    case 2: rules.max_depth = tir::kJsonDepthCeiling + 1; break;
    case 3: rules.max_depth = static_cast<std::size_t>(-1); break;
  }
  rules.allow_duplicate_keys = (mode & 0x4) != 0;
  if (mode & 0x80) rules.known_keys = {"type", "token", "a"};

  auto parsed = tir::parse_json_strict(text, rules);
  if (!parsed) {
    const std::string& err = parsed.error().text();
    FUZZ_CHECK(err.starts_with("JSON 오류: "));
    FUZZ_CHECK(tir::is_valid_utf8(err));
    return 0;
  }

  const std::string written = tir::to_json_text(*parsed);
  FUZZ_CHECK(tir::is_valid_utf8(written));
  auto again = tir::parse_json_strict(written, {.max_depth = tir::kJsonDepthCeiling, .allow_duplicate_keys = false});
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *parsed);
  FUZZ_CHECK(tir::to_json_text(*again) == written);

  auto secret = tir::to_json_secret(*parsed);
  FUZZ_CHECK(secret.view() == written);
  nlohmann::ordered_json ordered = *parsed;
  (void)tir::to_json_text(ordered);

  nlohmann::json copy = *parsed;
  tir::wipe_json(copy);

  if (parsed->is_object()) {
    (void)tir::get_string(*parsed, "type");
    (void)tir::get_optional_u64(*parsed, "n");
    (void)tir::get_i64(*parsed, "a");
    (void)tir::get_optional_bool(*parsed, "b");
    (void)tir::get_optional_array(*parsed, "c");
    (void)tir::get_object(*parsed, "d");
  } else if (parsed->is_array()) {
    for (const auto& e : *parsed) (void)tir::json_as_u64(e);
  }
  return 0;
}
