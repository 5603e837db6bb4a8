// The operating system's random source (getrandom(2), falling back to /dev/urandom).
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"

namespace tir {

inline constexpr std::string_view kNoRandomText = "난수를 생성할 수 없습니다.";

// Fills `out` with random bytes; on failure `out` is zeroed and the error is kNoRandomText.
Status system_random_fill(std::span<unsigned char> out);

}  // namespace tir
