#include "app/standby_auth.h"

#include <algorithm>
#include <array>

#include "base/hex.h"
#include "base/log.h"
#include "base/message.h"
#include "base/proof.h"
#include "platform/random.h"

namespace tir {

StandbyAuth::StandbyAuth(const Password& verifier, RandomFill random)
    : verifier_(verifier), random_(std::move(random)) {
  if (!random_) random_ = [](std::span<unsigned char> out) { return system_random_fill(out); };
}

namespace {

nlohmann::json reply(std::string_view type, const std::string& to) { return {{"to", to}, {"type", type}}; }

}  // namespace

void StandbyAuth::expire(Clock::TimePoint now) {
  std::erase_if(challenges_, [&](const auto& kv) { return now - kv.second.created >= kChallengeLifetime; });
  while (!failures_.empty() && now - failures_.front() >= kFailureWindow) failures_.pop_front();
}

Result<std::optional<nlohmann::json>> StandbyAuth::on_message(const nlohmann::json& message, Clock::TimePoint now) {
  using Out = std::optional<nlohmann::json>;
  if (!message.is_object()) return Out{};
  const std::string* type = msg_string(message, "type");
  if (type && *type == "joined") {
    const std::string* id = msg_string(message, "id");
    own_id_ = id ? *id : std::string();
  }
  const std::string* id = msg_string(message, "id");
  if (!id || id->empty() || id->size() > kMaxPeerIdBytes) return Out{};
  expire(now);
  if (!type) return Out{};
  if (*type == "request") {
    auto r = on_request(*id, message, now);
    if (!r) return std::unexpected(std::move(r.error()));
    return Out(std::move(*r));
  }
  if (*type == "proof") return Out(on_proof(*id, message, now));
  if (*type == "left") challenges_.erase(*id);
  return Out{};
}

Result<nlohmann::json> StandbyAuth::on_request(const std::string& id, const nlohmann::json& message,
                                               Clock::TimePoint now) {
  const bool wants_password = msg_true(message, "password");
  if (own_id_.empty() || !wants_password || challenges_.size() >= kMaxPendingChallenges ||
      failures_.size() >= kMaxProofFailures) {
    log_info("standby", "agent ", id, ": request refused (password ", wants_password ? "asked" : "not asked",
             ", ", challenges_.size(), " challenges open, ", failures_.size(), " recent failures)");
    return reply("auth-failed", id);
  }
  std::array<unsigned char, 32> nonce{};
  if (auto st = random_(nonce); !st) return std::unexpected(std::move(st.error()));
  std::string nonce_hex = to_hex(ByteView(nonce));
  challenges_[id] = Challenge{proof_message(own_id_, id, nonce_hex), now};
  log_debug("standby", "agent ", id, ": challenge sent");
  return nlohmann::json{{"nonce", std::move(nonce_hex)},
                        {"salt", to_hex(ByteView(verifier_.salt))},
                        {"to", id},
                        {"type", "challenge"}};
}

nlohmann::json StandbyAuth::on_proof(const std::string& id, const nlohmann::json& message, Clock::TimePoint now) {
  std::optional<Challenge> challenge;
  if (auto it = challenges_.find(id); it != challenges_.end()) {
    challenge = std::move(it->second);
    challenges_.erase(it);
  }
  const std::string* proof = msg_string(message, "proof");
  const bool good = proof && challenge && failures_.size() < kMaxProofFailures &&
                    proof_matches(ByteView(verifier_.key), challenge->proof_message, *proof);
  if (good) {
    log_info("standby", "agent ", id, ": proof accepted");
    return reply("boot-authenticated", id);
  }
  log_info("standby", "agent ", id, ": proof refused", challenge ? "" : " (no open challenge)");
  if (failures_.size() < kMaxProofFailures) failures_.push_back(now);
  return reply("auth-failed", id);
}

}  // namespace tir
