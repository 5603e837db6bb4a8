// Small helpers shared by the handlers of signaling messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tir {

// Whether the link maintenance runs after a handled message.
enum class SignalFlow { Maintain, Skip };

using SignalResult = Result<SignalFlow>;

// The member as text; none when it is missing or not a text.
std::optional<std::string> json_text(const nlohmann::json& msg, std::string_view key);
// The member as text, or "" when it is missing or not a text.
std::string json_text_or_empty(const nlohmann::json& msg, std::string_view key);
// The member when it is a non-negative JSON integer (not a fraction, not -0).
std::optional<std::uint64_t> json_nonneg_int(const nlohmann::json& msg, std::string_view key);
// The member is the boolean true.
bool json_true(const nlohmann::json& msg, std::string_view key);
// Exactly 8 ASCII digits.
bool is_access_code(std::string_view text) noexcept;

}  // namespace tir
