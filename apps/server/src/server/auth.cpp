#include "server/auth.h"

#include "base/crypto.h"
#include "base/hex.h"

namespace tir::server {

namespace {
constexpr std::int64_t kFloodWindowMs = 60'000;

std::string token_key(std::string_view token) { return sha256_hex(token); }
}  // namespace

Result<SecretString> TokenStore::issue(TokenInfo info) {
  auto raw = random_secret_bytes(32);
  if (!raw) return fail(raw.error());
  SecretString token = to_hex_secret(*raw);
  tokens_[token_key(token.view())] = std::move(info);
  return token;
}

std::optional<TokenInfo> TokenStore::check(std::string_view token, std::int64_t now_unix_ms) const {
  if (!is_lower_hex(token, 64)) return std::nullopt;
  auto it = tokens_.find(token_key(token));
  if (it == tokens_.end() || now_unix_ms >= it->second.expires_unix_ms) return std::nullopt;
  return it->second;
}

void TokenStore::revoke(std::string_view token) { tokens_.erase(token_key(token)); }

void TokenStore::sweep(std::int64_t now_unix_ms) {
  std::erase_if(tokens_, [&](const auto& kv) { return now_unix_ms >= kv.second.expires_unix_ms; });
}

bool LoginGuard::flooded(const std::string& address, std::int64_t now) {
  auto& times = requests_[address];
  while (!times.empty() && now - times.front() >= kFloodWindowMs) times.pop_front();
  if (static_cast<int>(times.size()) >= limits_.flood_per_minute) return true;
  times.push_back(now);
  return false;
}

void LoginGuard::prune(Failures& f, std::int64_t now) const {
  while (!f.times.empty() && now - f.times.front() >= limits_.lockout_ms) f.times.pop_front();
}

bool LoginGuard::locked(const std::string& email, std::int64_t now) {
  auto it = failures_.find(email);
  if (it == failures_.end()) return false;
  return now < it->second.locked_until;
}

void LoginGuard::record_failure(const std::string& email, std::int64_t now) {
  auto& f = failures_[email];
  prune(f, now);
  f.times.push_back(now);
  if (static_cast<int>(f.times.size()) >= limits_.lockout_failures) {
    f.locked_until = now + limits_.lockout_ms;
    f.times.clear();
  }
}

void LoginGuard::record_success(const std::string& email) { failures_.erase(email); }

void LoginGuard::sweep(std::int64_t now) {
  for (auto it = requests_.begin(); it != requests_.end();) {
    auto& times = it->second;
    while (!times.empty() && now - times.front() >= kFloodWindowMs) times.pop_front();
    it = times.empty() ? requests_.erase(it) : std::next(it);
  }
  for (auto it = failures_.begin(); it != failures_.end();) {
    prune(it->second, now);
    bool idle = it->second.times.empty() && now >= it->second.locked_until;
    it = idle ? failures_.erase(it) : std::next(it);
  }
}

}  // namespace tir::server
