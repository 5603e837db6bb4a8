// Customer PC: join requests, the approval box, password challenges and proofs, the lock-out,
// decisions, "ready" and the expiry of unanswered challenges.
#include <chrono>

#include "base/crypto.h"
#include "base/hex.h"
#include "call/admission.h"
#include "base/proof.h"
#include "call_fixture.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

class Admission : public CallFixture {
 protected:
  void start(Options o = {}) {
    make(o);
    ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678","role":"host","inviteMs":600000})"));
    sent();
    take_out();
  }
  void with_verifier() {
    Password v;
    for (std::size_t i = 0; i < v.salt.size(); ++i) v.salt[i] = static_cast<unsigned char>(0xA0 + i);
    for (std::size_t i = 0; i < v.key.size(); ++i) v.key[i] = static_cast<unsigned char>(i * 7);
    call->credentials.verifier = v;
  }
  // Asks for a challenge and returns its nonce.
  std::string challenge(const std::string& agent) {
    EXPECT_TRUE(signal(nlohmann::json{{"type", "request"}, {"id", agent}, {"name", "상담원"}, {"password", true}}));
    auto out = sent();
    EXPECT_EQ(out.size(), 1u);
    if (out.empty() || out[0]["type"] != "challenge") return {};
    return out[0]["nonce"].get<std::string>();
  }
  std::string proof_for(const std::string& agent, const std::string& nonce) {
    auto hex = hmac_sha256_hex(ByteView(call->credentials.verifier->key), ByteView(proof_message("H1", agent, nonce)));
    return std::string(hex.view());
  }
  Status prove(const std::string& agent, const std::string& proof) {
    return signal(nlohmann::json{{"type", "proof"}, {"id", agent}, {"proof", proof}});
  }
};

TEST_F(Admission, ApprovalDeadlineIsCappedAt90SecondsAndNeedsANonNegativeInteger) {
  struct Row {
    const char* approval;  // JSON text of "approvalMs", or null: absent
    std::optional<std::chrono::milliseconds> expected;
  };
  const Row rows[] = {
      {"300000", 90000ms}, {"90000", 90000ms}, {"1500", 1500ms}, {"0", 0ms},
      {"-5", std::nullopt}, {"1.5", std::nullopt}, {"-0", std::nullopt}, {"\"100\"", std::nullopt},
      {nullptr, std::nullopt},
  };
  start();
  int n = 0;
  for (const auto& row : rows) {
    const std::string id = "A" + std::to_string(++n);
    std::string text = R"({"type":"request","id":")" + id + R"(","name":"x")";
    if (row.approval) text += std::string(R"(,"approvalMs":)") + row.approval;
    text += "}";
    ASSERT_TRUE(signal(text)) << text;
    ASSERT_TRUE(rec(id).agent.request) << text;
    const auto& deadline = rec(id).agent.request->deadline;
    if (row.expected) {
      ASSERT_TRUE(deadline) << text;
      EXPECT_EQ(*deadline, clock.now() + *row.expected) << text;
    } else {
      EXPECT_FALSE(deadline) << text;
    }
    EXPECT_EQ(rec(id).agent.request->name, "x");
  }
}

TEST_F(Admission, FixtureRequestWaitsPrintsRequestAndAsksNobody) {
  start();
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"김상담\u202Egnp.exe","approvalMs":90000})"));
  EXPECT_EQ(take_out(), "REQUEST A1 김상담gnp.exe\n");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(questions->questions().empty());
}

TEST_F(Admission, ConsoleHostAsksTheCustomerWithTheCleanedName) {
  for (bool yes : {true, false}) {
    questions = std::make_shared<RecordingQuestionBox>(yes);
    start({.host = true, .fixture = false});
    ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"Kim\u2066\u200BLee"})"));
    auto asked = questions->questions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Tirnavelo · 고객 승인");
    EXPECT_EQ(asked[0].second, "KimLee 님에게 화면 공유와 탐색기 파일 복사를 허용할까요?");
    // Control is revoked before the question, then the answer goes out.
    auto out = sent_texts();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], R"({"to":null,"type":"grant"})");
    EXPECT_EQ(out[1], yes ? R"({"to":"A1","type":"approve"})" : R"({"reason":"declined","to":"A1","type":"reject"})");
    EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.request.has_value(); }));
    TearDown();
  }
}

TEST_F(Admission, ConsoleBoundCustomerRejectsRequestsWithoutPasswordAndNeverAsks) {
  start({.host = true, .fixture = false, .console_bound = true});
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"x","password":false})"));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A1","type":"reject"})"});
  EXPECT_TRUE(questions->questions().empty());
  EXPECT_TRUE(take_out().empty());
}

TEST_F(Admission, PasswordRequestWithoutVerifierFailsAtOnceAndPrintsNothing) {
  start();
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"x","password":true})"));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A1","type":"auth-failed"})"});
  EXPECT_TRUE(take_out().empty());
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.request.has_value(); }));
}

TEST_F(Admission, ChallengeCarriesNonceAndSaltInSortedKeys) {
  start();
  with_verifier();
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"x","password":true})"));
  auto out = sent_texts();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], R"({"nonce":"101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f",)"
                    R"("salt":"a0a1a2a3a4a5a6a7a8a9aaabacadaeaf","to":"A1","type":"challenge"})");
  ASSERT_TRUE(rec("A1").agent.challenge);
  const auto& c = *rec("A1").agent.challenge;
  EXPECT_EQ(c.proof_message, "TirnaveloProof/1H1|A1|101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f");
  EXPECT_TRUE(take_out().empty()) << "no REQUEST line on the password path";
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.request.has_value(); }));
}

TEST_F(Admission, RandomSourceFailureEndsTheStep) {
  start();
  with_verifier();
  random_error = Error("난수를 생성할 수 없습니다.");
  call->env.platform.random = [this](std::span<unsigned char>) -> Status { return std::unexpected(*random_error); };
  auto r = signal(R"({"type":"request","id":"A1","name":"x","password":true})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "난수를 생성할 수 없습니다.");
}

TEST_F(Admission, ProofIsAcceptedBelowThirtySecondsOnly) {
  struct Row {
    Clock::Duration after;
    bool admitted;
  };
  for (Row row : {Row{29900ms, true}, Row{30000ms, false}, Row{0ms, true}}) {
    start();
    with_verifier();
    auto nonce = challenge("A1");
    clock.advance(row.after);
    ASSERT_TRUE(prove("A1", proof_for("A1", nonce)));
    auto out = sent_texts();
    ASSERT_EQ(out.size(), 1u);
    if (row.admitted) {
      EXPECT_EQ(out[0], R"({"to":"A1","type":"approve"})");
      EXPECT_TRUE(rec("A1").agent.password_proven);
      EXPECT_EQ(rec("A1").agent.admitted_name, "상담원");
      EXPECT_TRUE(call->credentials.auth_failures.empty());
    } else {
      EXPECT_EQ(out[0], R"({"to":"A1","type":"auth-failed"})");
      EXPECT_EQ(call->credentials.auth_failures.size(), 1u);
    }
    TearDown();
  }
}

TEST_F(Admission, WrongMissingOrUndecodableProofsFailAndCount) {
  const char* proofs[] = {R"("00")", R"("zz")", "42", "null", nullptr};
  start();
  with_verifier();
  int n = 0;
  for (const char* p : proofs) {
    const std::string id = "A" + std::to_string(++n);
    challenge(id);
    std::string text = R"({"type":"proof","id":")" + id + "\"";
    if (p) text += std::string(R"(,"proof":)") + p;
    text += "}";
    ASSERT_TRUE(signal(text));
    EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":")" + id + R"(","type":"auth-failed"})"}) << text;
    EXPECT_EQ(call->credentials.auth_failures.size(), static_cast<std::size_t>(n));
    EXPECT_FALSE(call->peers.contains(id)) << "a failed agent leaves no record behind";
    clock.advance(1s);
    if (n == 4) break;  // the fifth would lock
  }
}

TEST_F(Admission, FiveFailuresLockPasswordAdmissionForEveryAgentFor60Seconds) {
  start();
  with_verifier();
  for (int i = 0; i < 5; ++i) {
    const std::string id = "A" + std::to_string(i);
    challenge(id);
    ASSERT_TRUE(prove(id, std::string(64, '0')));
    sent();
    clock.advance(1s);  // the first failure is now 5 s old
  }
  // Locked: a sixth request from a new agent gets no challenge.
  ASSERT_TRUE(signal(R"({"type":"request","id":"B1","name":"x","password":true})"));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"B1","type":"auth-failed"})"});
  EXPECT_FALSE(rec("B1").agent.challenge);
  // 60 s after the oldest failure a request prunes it and gets a challenge again.
  clock.advance(55s);
  ASSERT_TRUE(signal(R"({"type":"request","id":"B2","name":"x","password":true})"));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["type"], "challenge");
  EXPECT_EQ(call->credentials.auth_failures.size(), 4u);
}

TEST_F(Admission, ACorrectProofIsRefusedWhileLockedEvenWithAChallenge) {
  start();
  with_verifier();
  auto nonce = challenge("A0");  // issued before the lock
  for (int i = 1; i <= 5; ++i) {
    const std::string id = "A" + std::to_string(i);
    challenge(id);
    ASSERT_TRUE(prove(id, std::string(64, '0')));
    sent();
  }
  ASSERT_TRUE(prove("A0", proof_for("A0", nonce)));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A0","type":"auth-failed"})"});
  EXPECT_FALSE(rec("A0").admitted());
}

TEST_F(Admission, ASecondProofForTheSameChallengeIsIgnored) {
  start();
  with_verifier();
  auto nonce = challenge("A1");
  ASSERT_TRUE(prove("A1", proof_for("A1", nonce)));
  EXPECT_EQ(sent().size(), 1u);
  ASSERT_TRUE(prove("A1", proof_for("A1", nonce)));
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(prove("A9", proof_for("A9", nonce)));  // never challenged
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(call->credentials.auth_failures.empty());
}

TEST_F(Admission, ARepeatedRequestReplacesTheChallenge) {
  start();
  with_verifier();
  auto first = challenge("A1");
  random_seed = 0x50;
  call->env.platform.random = [this](std::span<unsigned char> out) -> Status {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(random_seed + i);
    return {};
  };
  auto second = challenge("A1");
  ASSERT_NE(first, second);
  ASSERT_TRUE(prove("A1", proof_for("A1", first)));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A1","type":"auth-failed"})"});
}

TEST_F(Admission, UnansweredChallengesExpireInTheMediaStepWithoutCounting) {
  start();
  with_verifier();
  challenge("A1");
  auto control = make_session_control(std::move(call));
  EXPECT_TRUE(control->snapshot().media_work) << "a pending challenge keeps the media step armed";
  clock.advance(29s);
  ASSERT_TRUE(run(control->host_media_step()));
  EXPECT_TRUE(sent().empty());
  clock.advance(1s);
  ASSERT_TRUE(run(control->host_media_step()));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A1","type":"auth-failed"})"});
  EXPECT_FALSE(control->snapshot().media_work);
  auto* state = call_state_of(*control);
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->credentials.auth_failures.empty());
  run(control->close());
}

// What the session loop and the status rows see of admission, and the loop's steps back.
TEST_F(Admission, SnapshotFollowsRequestsAdmissionAndTheFirstFrameWait) {
  start();
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"김상담","approvalMs":90000})"));
  ASSERT_TRUE(signal(R"({"type":"request","id":"A2","name":"x"})"));
  auto snap = call_snapshot(*call);
  EXPECT_TRUE(snap.host);
  EXPECT_EQ(snap.code, "12345678");
  ASSERT_EQ(snap.requests.size(), 2u);
  EXPECT_EQ(snap.requests[0].peer_id, "A1");
  EXPECT_EQ(snap.requests[0].name, "김상담");
  EXPECT_EQ(snap.requests[0].approval_deadline, clock.now() + 90000ms);
  EXPECT_FALSE(snap.requests[1].approval_deadline);
  EXPECT_TRUE(snap.peers.empty());
  EXPECT_FALSE(snap.agents_admitted);

  ASSERT_TRUE(decide_request(*call, "A1", true));
  ASSERT_TRUE(signal(R"({"type":"ready","id":"A1"})"));
  snap = call_snapshot(*call);
  ASSERT_EQ(snap.requests.size(), 1u);
  EXPECT_EQ(snap.requests[0].peer_id, "A2");
  ASSERT_EQ(snap.peers.size(), 1u);
  EXPECT_EQ(snap.peers[0].id, "A1");
  EXPECT_EQ(snap.peers[0].name, "김상담");
  EXPECT_TRUE(snap.agents_admitted);
  EXPECT_EQ(snap.first_frame_watch.count("A1"), 1u) << "a ready agent waits for its first picture";

  auto control = make_session_control(std::move(call));
  control->first_frames_arrived({"A1"});
  EXPECT_TRUE(control->snapshot().first_frame_watch.empty());
  run(control->remove_participant("A1", "notice"));
  snap = control->snapshot();
  EXPECT_EQ(snap.peer("A1"), nullptr);
  EXPECT_FALSE(snap.agents_admitted);
  EXPECT_EQ(snap.status_text, "notice") << "the notice comes after the removal";
  run(control->close());
}

TEST_F(Admission, DecisionsAndTheThreeAgentLimit) {
  start();
  for (const char* id : {"A1", "A2", "A3", "A4", "A5"}) {
    ASSERT_TRUE(signal(nlohmann::json{{"type", "request"}, {"id", id}, {"name", id}}));
  }
  sent();
  for (const char* id : {"A1", "A2", "A3"}) ASSERT_TRUE(decide_request(*call, id, true));
  ASSERT_TRUE(decide_request(*call, "A4", true));
  ASSERT_TRUE(decide_request(*call, "A5", false));
  ASSERT_TRUE(decide_request(*call, "A5", true));  // already decided: nothing
  ASSERT_TRUE(decide_request(*call, "Z9", true));  // never asked: nothing
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{
                              R"({"to":"A1","type":"approve"})",
                              R"({"to":"A2","type":"approve"})",
                              R"({"to":"A3","type":"approve"})",
                              R"({"to":"A4","type":"reject"})",
                              R"({"reason":"declined","to":"A5","type":"reject"})",
                          }));
  EXPECT_EQ(call->admitted_count(), 3u);
  EXPECT_FALSE(call->peers.contains("A4")) << "a refused agent leaves no record behind";
  EXPECT_FALSE(call->peers.contains("A5"));
  EXPECT_FALSE(call->peers.contains("Z9"));
}

// The limit counts the agents admitted, whoever asks: a repeated request from an admitted agent
// is approved below the limit (the agent counted once) and refused at it.
TEST_F(Admission, ARepeatedRequestOfAnAdmittedAgentMeetsTheSameLimit) {
  start();
  auto admit = [&](const char* id) {
    EXPECT_TRUE(signal(nlohmann::json{{"type", "request"}, {"id", id}, {"name", id}}));
    EXPECT_TRUE(decide_request(*call, id, true));
  };
  admit("A1");
  admit("A2");
  admit("A1");
  EXPECT_EQ(call->admitted_count(), 2u);
  admit("A3");
  sent();
  admit("A1");
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A1","type":"reject"})"});
  EXPECT_EQ(call->admitted_count(), 3u);
}

TEST_F(Admission, DecisionAfterExpiryHasNoEffect) {
  start();
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"x","approvalMs":90000})"));
  ASSERT_TRUE(signal(R"({"type":"approval-expired","id":"A1"})"));
  EXPECT_EQ(call->status, "90초가 지나 승인 요청이 만료됐습니다.");
  EXPECT_EQ(take_out(), "REQUEST A1 x\nLEFT A1\n");
  ASSERT_TRUE(decide_request(*call, "A1", true));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.request && p.agent.request->deadline; }));
}

TEST_F(Admission, FirstAgentOfAWindowedSessionStartsWithAControlRequest) {
  struct Row {
    Options options;
    bool pending;
  };
  for (Row row : {Row{{.host = true, .fixture = false, .has_view = true}, true},
                  Row{{.host = true, .fixture = true, .has_view = true}, false},
                  Row{{.host = true, .fixture = true, .has_view = false}, false}}) {
    start(row.options);
    for (const char* id : {"A1", "A2"}) {
      ASSERT_TRUE(signal(nlohmann::json{{"type", "request"}, {"id", id}, {"name", "n"}}));
      ASSERT_TRUE(decide_request(*call, id, true));
    }
    EXPECT_EQ(call->pending_control_request, row.pending ? std::optional<std::string>("A1") : std::nullopt);
    TearDown();
  }
}

TEST_F(Admission, ReadyBuildsOneLinkForAdmittedAgentsOnly) {
  start();
  ASSERT_TRUE(signal(R"({"type":"ready","id":"A1"})"));
  EXPECT_EQ(links->built(), 0u);
  EXPECT_TRUE(take_out().empty());

  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"x"})"));
  ASSERT_TRUE(decide_request(*call, "A1", true));
  sent();
  take_out();
  ASSERT_TRUE(signal(R"({"type":"ready","id":"A1"})"));
  EXPECT_EQ(take_out(), "READY A1\n");
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"type":"ice"})"});
  ASSERT_EQ(links->built(), 1u);
  EXPECT_EQ(links->specs[0].initial_monitor, "DISPLAY1");
  EXPECT_TRUE(links->specs[0].sending);
  EXPECT_TRUE(links->specs[0].servers.is_null());
  EXPECT_TRUE(rec("A1").link);
  EXPECT_TRUE(rec("A1").awaiting_first_frame);

  ASSERT_TRUE(signal(R"({"type":"ready","id":"A1"})"));
  EXPECT_EQ(links->built(), 1u);
  EXPECT_TRUE(sent().empty()) << "the ICE list is already requested";
}

TEST_F(Admission, ProvenAgentOfAConsoleBoundCustomerNeedsTheDesktopService) {
  start({.host = true, .fixture = false, .console_bound = true});
  with_verifier();
  auto nonce = challenge("A1");
  ASSERT_TRUE(prove("A1", proof_for("A1", nonce)));
  EXPECT_EQ(sent_texts(),
            std::vector<std::string>{R"({"providerUnavailable":true,"to":"A1","type":"boot-authenticated"})"});
  EXPECT_FALSE(rec("A1").admitted());
  EXPECT_TRUE(call->credentials.auth_failures.empty());
}

TEST_F(Admission, ClosedSignalQueueEndsTheStep) {
  start();
  signals_rx = SignalReceiver();  // the writer is gone
  auto r = signal(R"({"type":"request","id":"A1","name":"x","password":true})");
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace tir::test
