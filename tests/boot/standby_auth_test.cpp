// The standby password protocol on its own: requests, challenges, proofs, limits and expiry, on
// hand-made times.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/boot_session.h"
#include "app/standby_auth.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/proof.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

Password test_verifier() {
  Password p;
  for (std::size_t i = 0; i < p.salt.size(); ++i) p.salt[i] = static_cast<unsigned char>(0xa0 + i);
  for (std::size_t i = 0; i < p.key.size(); ++i) p.key[i] = static_cast<unsigned char>(i * 7 + 1);
  return p;
}

class StandbyAuthTest : public ::testing::Test {
 protected:
  StandbyAuthTest() : auth_(verifier_, [this](std::span<unsigned char> out) { return fill(out); }) {}

  // Deterministic nonces: the n-th nonce is 32 bytes of n.
  Status fill(std::span<unsigned char> out) {
    if (random_fails_) return fail("난수를 생성할 수 없습니다.");
    ++nonces_;
    for (auto& b : out) b = static_cast<unsigned char>(nonces_);
    return {};
  }

  std::optional<json> send(const json& message) {
    auto r = auth_.on_message(message, now_);
    EXPECT_TRUE(r.has_value());
    if (!r) return std::nullopt;
    return *r;
  }
  std::optional<json> joined(std::string id = "host-1") { return send({{"type", "joined"}, {"id", id}}); }
  std::optional<json> request(const std::string& id) {
    return send({{"type", "request"}, {"id", id}, {"password", true}, {"name", "x"}});
  }
  std::optional<json> proof(const std::string& id, const std::string& proof_text) {
    return send({{"type", "proof"}, {"id", id}, {"proof", proof_text}});
  }
  // The right proof for a challenge this agent received.
  std::string right_proof(const std::string& agent, const json& challenge) const {
    return std::string(proof_hex(ByteView(verifier_.key), proof_message(auth_.own_id(), agent, challenge.at("nonce").get<std::string>())).view());
  }
  static json answer(std::string_view type, const std::string& to) { return {{"to", to}, {"type", type}}; }

  Password verifier_ = test_verifier();
  StandbyAuth auth_;
  Clock::TimePoint now_{std::chrono::hours(1)};
  int nonces_ = 0;
  bool random_fails_ = false;
};

TEST_F(StandbyAuthTest, ChallengeCarriesNonceSaltAndAddressee) {
  joined();
  auto c = request("agent-a");
  ASSERT_TRUE(c);
  EXPECT_EQ(to_json_text(*c), R"({"nonce":")" + to_hex(Bytes(32, 1)) +
                                   R"(","salt":"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf","to":"agent-a","type":"challenge"})");
  EXPECT_EQ(auth_.pending_challenges(), 1u);
}

TEST_F(StandbyAuthTest, ProofMessageIsLabelOwnIdAgentIdAndNonce) {
  EXPECT_EQ(proof_message("h", "a", "00ff"), std::string(kProofLabel) + "h|a|00ff");
  EXPECT_EQ(kProofLabel.size(), 16u);
  // The proof is the plain HMAC-SHA-256 of the message under the verifier key.
  const std::string message = proof_message("h", "a", std::string(64, 'e'));
  EXPECT_EQ(proof_hex(ByteView(verifier_.key), message).view(), to_hex(hmac_sha256(ByteView(verifier_.key), ByteView(message))));
}

TEST_F(StandbyAuthTest, RightProofAuthenticatesInEitherLetterCase) {
  joined();
  for (bool upper : {false, true}) {
    auto c = request("agent-a");
    ASSERT_TRUE(c);
    std::string p = right_proof("agent-a", *c);
    if (upper)
      for (auto& ch : p) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(proof("agent-a", p), answer("boot-authenticated", "agent-a"));
    EXPECT_EQ(auth_.pending_challenges(), 0u);
  }
  EXPECT_EQ(auth_.failure_count(), 0u);
}

TEST_F(StandbyAuthTest, RequestsThatAreRefused) {
  // Before "joined" the own id is empty.
  EXPECT_EQ(request("agent-a"), answer("auth-failed", "agent-a"));
  joined();
  struct Case {
    const char* name;
    json message;
  };
  const Case cases[] = {
      {"password missing", {{"type", "request"}, {"id", "a"}}},
      {"password false", {{"type", "request"}, {"id", "a"}, {"password", false}}},
      {"password is the text true", {{"type", "request"}, {"id", "a"}, {"password", "true"}}},
      {"password is 1", {{"type", "request"}, {"id", "a"}, {"password", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send(c.message), answer("auth-failed", "a")) << c.name;
  }
  EXPECT_EQ(auth_.pending_challenges(), 0u);
  EXPECT_EQ(auth_.failure_count(), 0u);
}

TEST_F(StandbyAuthTest, MessagesWithoutAUsableIdGetNoReply) {
  joined();
  const json ids[] = {std::string(65, 'x'), "", 7, nullptr, json::array()};
  for (const auto& id : ids) {
    EXPECT_EQ(send({{"type", "request"}, {"id", id}, {"password", true}}), std::nullopt) << id.dump();
    EXPECT_EQ(send({{"type", "proof"}, {"id", id}, {"proof", std::string(64, '0')}}), std::nullopt) << id.dump();
  }
  // 64 bytes is still an id.
  EXPECT_NE(request(std::string(64, 'x')), std::nullopt);
  // Not objects, no type, unknown types: nothing.
  for (const json& m : {json(1), json::array({1}), json{{"id", "a"}}, json{{"id", "a"}, {"type", 5}},
                        json{{"id", "a"}, {"type", "ready"}}}) {
    EXPECT_EQ(send(m), std::nullopt) << m.dump();
  }
  EXPECT_EQ(auth_.failure_count(), 0u);
}

TEST_F(StandbyAuthTest, JoinedSetsOrClearsTheOwnId) {
  joined("host-9");
  EXPECT_EQ(auth_.own_id(), "host-9");
  send({{"type", "joined"}, {"id", 5}});
  EXPECT_EQ(auth_.own_id(), "");
  EXPECT_EQ(request("a"), answer("auth-failed", "a"));
}

TEST_F(StandbyAuthTest, BadProofsFailAndCount) {
  joined();
  struct Case {
    const char* name;
    std::optional<json> proof;  // none: the key is missing
  };
  const Case cases[] = {
      {"63 digits", std::string(63, 'a')},
      {"65 digits", std::string(65, 'a')},
      {"not hex", std::string(63, 'a') + "g"},
      {"a number", json(12)},
      {"missing", std::nullopt},
  };
  std::size_t expected_failures = 0;
  for (const auto& c : cases) {
    auto ch = request("agent-b");
    ASSERT_TRUE(ch) << c.name;
    json m{{"type", "proof"}, {"id", "agent-b"}};
    if (c.proof) m["proof"] = *c.proof;
    EXPECT_EQ(send(m), answer("auth-failed", "agent-b")) << c.name;
    EXPECT_EQ(auth_.pending_challenges(), 0u) << c.name;
    EXPECT_EQ(auth_.failure_count(), ++expected_failures) << c.name;
    now_ += 13s;  // spread the failures so none is held back by the limit
  }
}

TEST_F(StandbyAuthTest, WrongProofFailsAndConsumesTheChallenge) {
  joined();
  auto c = request("agent-a");
  ASSERT_TRUE(c);
  std::string good = right_proof("agent-a", *c);
  std::string bad = good;
  bad[0] = bad[0] == '0' ? '1' : '0';
  EXPECT_EQ(proof("agent-a", bad), answer("auth-failed", "agent-a"));
  // The right proof, replayed after the challenge was used, fails too: no pending challenge.
  EXPECT_EQ(proof("agent-a", good), answer("auth-failed", "agent-a"));
  EXPECT_EQ(auth_.failure_count(), 2u);
}

TEST_F(StandbyAuthTest, ProofWithoutChallengeCountsAsFailure) {
  joined();
  EXPECT_EQ(proof("stranger", std::string(64, 'a')), answer("auth-failed", "stranger"));
  EXPECT_EQ(auth_.failure_count(), 1u);
}

TEST_F(StandbyAuthTest, SecondRequestReplacesTheChallenge) {
  joined();
  auto first = request("agent-a");
  auto second = request("agent-a");
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)["nonce"], (*second)["nonce"]);
  EXPECT_EQ(auth_.pending_challenges(), 1u);
  EXPECT_EQ(proof("agent-a", right_proof("agent-a", *first)), answer("auth-failed", "agent-a"));
}

TEST_F(StandbyAuthTest, ChallengeIsGoodForLessThanThirtySeconds) {
  joined();
  auto c = request("agent-a");
  ASSERT_TRUE(c);
  now_ += 29s + 999ms;
  EXPECT_EQ(proof("agent-a", right_proof("agent-a", *c)), answer("boot-authenticated", "agent-a"));

  c = request("agent-a");
  ASSERT_TRUE(c);
  now_ += 31s;
  EXPECT_EQ(proof("agent-a", right_proof("agent-a", *c)), answer("auth-failed", "agent-a"));
  EXPECT_EQ(auth_.failure_count(), 1u);

  c = request("agent-a");
  ASSERT_TRUE(c);
  now_ += 30s;  // exactly 30 s: expired
  EXPECT_EQ(proof("agent-a", right_proof("agent-a", *c)), answer("auth-failed", "agent-a"));
}

TEST_F(StandbyAuthTest, AtMostThreePendingChallenges) {
  joined();
  for (const char* id : {"a", "b", "c"}) {
    auto r = request(id);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["type"], "challenge");
    now_ += 5s;
  }
  // Full: refused, also for an agent that already has one.
  EXPECT_EQ(request("d"), answer("auth-failed", "d"));
  EXPECT_EQ(request("a"), answer("auth-failed", "a"));
  // Once the oldest is 30 s old it is dropped first, and the request is served.
  now_ += 15s;  // "a" is now 30 s old
  auto r = request("d");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["type"], "challenge");
  EXPECT_EQ(auth_.pending_challenges(), 3u);
}

TEST_F(StandbyAuthTest, LeftDropsTheChallenge) {
  joined();
  EXPECT_EQ(send({{"type", "left"}, {"id", "nobody"}}), std::nullopt);
  auto c = request("agent-a");
  ASSERT_TRUE(c);
  EXPECT_EQ(send({{"type", "left"}, {"id", "agent-a"}}), std::nullopt);
  EXPECT_EQ(auth_.pending_challenges(), 0u);
  EXPECT_EQ(auth_.failure_count(), 0u);
  EXPECT_EQ(proof("agent-a", right_proof("agent-a", *c)), answer("auth-failed", "agent-a"));
}

TEST_F(StandbyAuthTest, FiveFailuresLockEveryoneForSixtySeconds) {
  joined();
  const auto first_failure = now_;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(proof("x" + std::to_string(i), std::string(64, '0')), answer("auth-failed", "x" + std::to_string(i)));
    now_ += 1s;
  }
  EXPECT_EQ(auth_.failure_count(), 5u);
  // Locked: requests are refused for every agent, and a right proof for an older challenge fails
  // without adding a failure time.
  EXPECT_EQ(request("other"), answer("auth-failed", "other"));
  EXPECT_EQ(auth_.failure_count(), 5u);

  // Unlocked once the oldest failure is 60 s old.
  now_ = first_failure + 60s;
  auto c = request("other");
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)["type"], "challenge");
  EXPECT_EQ(auth_.failure_count(), 4u);
}

TEST_F(StandbyAuthTest, GoodProofFailsWhileLockedAndAddsNoFailure) {
  joined();
  auto c = request("agent-a");
  ASSERT_TRUE(c);
  for (int i = 0; i < 5; ++i) proof("x" + std::to_string(i), "zz");
  ASSERT_EQ(auth_.failure_count(), 5u);
  EXPECT_EQ(proof("agent-a", right_proof("agent-a", *c)), answer("auth-failed", "agent-a"));
  EXPECT_EQ(auth_.failure_count(), 5u);
}

TEST_F(StandbyAuthTest, RandomFailureIsAnError) {
  joined();
  random_fails_ = true;
  auto r = auth_.on_message({{"type", "request"}, {"id", "a"}, {"password", true}}, now_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "난수를 생성할 수 없습니다.");
}

TEST(StandbyRequestTarget, NameAndDefault) {
  EXPECT_EQ(standby_request_target("PC-1"), "/v1/boot-host?auth=password&name=PC-1");
  EXPECT_EQ(standby_request_target("고객 PC"), "/v1/boot-host?auth=password&name=%EA%B3%A0%EA%B0%9D+PC");
  // A name that is set but empty is sent empty; only no name at all gets the default.
  EXPECT_EQ(standby_request_target(""), "/v1/boot-host?auth=password&name=");
  EXPECT_EQ(standby_request_target(std::nullopt),
            "/v1/boot-host?auth=password&name=Tirnavelo+%ED%98%B8%EC%8A%A4%ED%8A%B8");
  EXPECT_EQ(standby_request_target("\xff\xfe"),
            "/v1/boot-host?auth=password&name=Tirnavelo+%ED%98%B8%EC%8A%A4%ED%8A%B8");
}

}  // namespace
}  // namespace tir
