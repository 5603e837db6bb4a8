// Small helpers shared by the handlers of signaling messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/message.h"

namespace tir {

// Whether the link maintenance runs after a handled message.
enum class SignalFlow { Maintain, Skip };

using SignalResult = Result<SignalFlow>;

// Exactly 8 ASCII digits.
bool is_access_code(std::string_view text) noexcept;

}  // namespace tir
