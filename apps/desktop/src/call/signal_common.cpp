#include "call/signal_common.h"

namespace tir {
namespace {

const nlohmann::json* member(const nlohmann::json& msg, std::string_view key) {
  if (!msg.is_object()) return nullptr;
  auto it = msg.find(key);
  return it == msg.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> json_text(const nlohmann::json& msg, std::string_view key) {
  auto* v = member(msg, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string json_text_or_empty(const nlohmann::json& msg, std::string_view key) {
  return json_text(msg, key).value_or(std::string());
}

std::optional<std::uint64_t> json_nonneg_int(const nlohmann::json& msg, std::string_view key) {
  auto* v = member(msg, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

bool json_true(const nlohmann::json& msg, std::string_view key) {
  auto* v = member(msg, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool is_access_code(std::string_view text) noexcept {
  if (text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace tir
