// The boot host's standby password protocol, without the connection: an agent's "request" is
// answered with a challenge (a fresh nonce and the verifier's salt), its "proof" is checked
// against the verifier's key and answered "boot-authenticated" or "auth-failed", and repeated
// failures lock requests out for a while. The device password never travels and nothing is
// derived here; only the verifier is held.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "profile/password.h"

namespace tir {

inline constexpr std::chrono::seconds kChallengeLifetime{30};
inline constexpr std::chrono::seconds kFailureWindow{60};
inline constexpr std::size_t kMaxPendingChallenges = 3;
inline constexpr std::size_t kMaxProofFailures = 5;
inline constexpr std::size_t kMaxPeerIdBytes = 64;

// One received message in, at most one reply out. Keeps the own id, the pending challenges (at
// most 3, 30 s each) and the failure times (at most 5, 60 s each), all on the times it is given.
// Borrows the verifier.
class StandbyAuth {
 public:
  // Fills a nonce's 32 bytes; the system random source in the program.
  using RandomFill = std::function<Status(std::span<unsigned char>)>;

  StandbyAuth(const Password& verifier, RandomFill random);

  // Handles one parsed text message received at `now`. The reply to send (a challenge,
  // "auth-failed" or "boot-authenticated"), none, or the random source's error, which ends the
  // session.
  Result<std::optional<nlohmann::json>> on_message(const nlohmann::json& message, Clock::TimePoint now);

  const std::string& own_id() const noexcept { return own_id_; }
  std::size_t pending_challenges() const noexcept { return challenges_.size(); }
  std::size_t failure_count() const noexcept { return failures_.size(); }

 private:
  struct Challenge {
    std::string proof_message;
    Clock::TimePoint created;
  };

  void expire(Clock::TimePoint now);
  Result<nlohmann::json> on_request(const std::string& id, const nlohmann::json& message, Clock::TimePoint now);
  nlohmann::json on_proof(const std::string& id, const nlohmann::json& message, Clock::TimePoint now);

  const Password& verifier_;
  RandomFill random_;
  std::string own_id_;
  std::map<std::string, Challenge> challenges_;
  std::deque<Clock::TimePoint> failures_;
};

}  // namespace tir
