// The agent's key derivation for a password challenge, on the blocking pool.
#pragma once

#include <array>

#include "base/blocking_pool.h"
#include "base/error.h"
#include "base/secret.h"
#include "base/task.h"
#include "profile/password.h"

namespace tir {

// PBKDF2-HMAC-SHA256 (600,000 iterations, 32 bytes) over the password bytes and the salt, run on
// a pool thread. The task owns the password and wipes its whole buffer before it completes.
Task<Result<Password>> password_key_task(BlockingPool& pool, SecretBytes password,
                                         std::array<unsigned char, kPasswordSaltSize> salt);

}  // namespace tir
