// Sign-in state: issued bearer tokens (kept only as SHA-256 digests), the per-address flood
// limit and the per-e-mail lock-out after repeated failures.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/secret.h"

namespace tir::server {

struct TokenInfo {
  std::string email;
  std::string name;
  std::int64_t expires_unix_ms = 0;
};

class TokenStore {
 public:
  // A fresh token: 64 lowercase hex digits from 32 random bytes.
  Result<SecretString> issue(TokenInfo info);
  // The token's record when it is known, not revoked and not expired at `now_unix_ms`.
  std::optional<TokenInfo> check(std::string_view token, std::int64_t now_unix_ms) const;
  // Forgets the token (no error when unknown).
  void revoke(std::string_view token);
  // Drops expired records.
  void sweep(std::int64_t now_unix_ms);
  std::size_t size() const { return tokens_.size(); }

 private:
  std::unordered_map<std::string, TokenInfo> tokens_;  // key: SHA-256 of the token, hex
};

struct LoginLimits {
  int flood_per_minute = 30;     // sign-in API requests per client address per minute
  int lockout_failures = 5;      // failures per e-mail within the window that lock it
  std::int64_t lockout_ms = 300'000;
};

class LoginGuard {
 public:
  explicit LoginGuard(LoginLimits limits = {}) : limits_(limits) {}

  // Counts one request from the address; true when it is over the flood limit (answer 429).
  bool flooded(const std::string& address, std::int64_t now_mono_ms);
  // True while the e-mail is locked out (answer 401 without checking the password).
  bool locked(const std::string& email, std::int64_t now_mono_ms);
  void record_failure(const std::string& email, std::int64_t now_mono_ms);
  void record_success(const std::string& email);
  void sweep(std::int64_t now_mono_ms);

 private:
  struct Failures {
    std::deque<std::int64_t> times;
    std::int64_t locked_until = 0;
  };
  void prune(Failures& f, std::int64_t now) const;

  LoginLimits limits_;
  std::unordered_map<std::string, std::deque<std::int64_t>> requests_;
  std::unordered_map<std::string, Failures> failures_;
};

}  // namespace tir::server
