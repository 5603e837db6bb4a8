// The operating system's random source (getrandom(2), falling back to /dev/urandom).
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "base/error.h"

namespace tir {

inline constexpr std::string_view kNoRandomText = "난수를 생성할 수 없습니다.";

// Fills `out` with random bytes; on failure `out` is zeroed and the error is kNoRandomText.
Status system_random_fill(std::span<unsigned char> out);

// A source of random bytes with the same contract (the session's nonces and leases); the program
// gives the system's, tests a predictable one.
using RandomSource = std::function<Status(std::span<unsigned char>)>;

}  // namespace tir
