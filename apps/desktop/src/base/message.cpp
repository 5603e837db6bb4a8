#include "base/message.h"

#include "base/json.h"

namespace tir {

Result<nlohmann::json> parse_message(std::string_view text) {
  return parse_json_strict(text, JsonReadRules{.allow_duplicate_keys = true});
}

const nlohmann::json* msg_member(const nlohmann::json& msg, std::string_view key) noexcept {
  if (!msg.is_object()) return nullptr;
  auto it = msg.find(key);
  return it == msg.end() ? nullptr : &*it;
}

const std::string* msg_string(const nlohmann::json& msg, std::string_view key) noexcept {
  const nlohmann::json* v = msg_member(msg, key);
  return v ? v->get_ptr<const std::string*>() : nullptr;
}

std::string msg_text(const nlohmann::json& msg, std::string_view key) {
  const std::string* s = msg_string(msg, key);
  return s ? *s : std::string();
}

std::string_view msg_type(const nlohmann::json& msg) noexcept {
  const std::string* t = msg_string(msg, "type");
  return t ? std::string_view(*t) : std::string_view{};
}

std::optional<std::uint64_t> msg_u64(const nlohmann::json& msg, std::string_view key) noexcept {
  const nlohmann::json* v = msg_member(msg, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

std::optional<bool> msg_bool(const nlohmann::json& msg, std::string_view key) noexcept {
  const nlohmann::json* v = msg_member(msg, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

bool msg_true(const nlohmann::json& msg, std::string_view key) noexcept { return msg_bool(msg, key) == true; }

}  // namespace tir
