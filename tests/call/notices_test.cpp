// Server notices: joining, invitations, ICE servers, the relay retry and session descriptions,
// and the dispatch rules around them.
#include <chrono>

#include "call/admission.h"
#include "call/notices.h"
#include "call_fixture.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

class Notices : public CallFixture {
 protected:
  // A customer with one admitted, ready agent "A1" (its link built).
  void customer_with_agent(Options o = {}) {
    make(o);
    ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678","role":"host","inviteMs":600000})"));
    ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"a"})"));
    ASSERT_TRUE(decide_request(*call, "A1", true));
    ASSERT_TRUE(signal(R"({"type":"ready","id":"A1"})"));
    sent();
    take_out();
  }
  void agent_ready() {
    make({.host = false, .fixture = false});
    ASSERT_TRUE(signal(R"({"type":"joined","id":"G1","role":"agent"})"));
    ASSERT_TRUE(signal(R"({"type":"ready","id":"H1","name":"c"})"));
    sent();
    take_out();
  }
  static nlohmann::json offer(std::string sdp, bool relay_retry = false) {
    nlohmann::json m{{"type", "signal"}, {"from", "H1"}, {"description", {{"type", "offer"}, {"sdp", sdp}}}};
    if (relay_retry) m["relayRetry"] = true;
    return m;
  }
};

TEST_F(Notices, JoinedOnTheCustomer) {
  make({});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678","role":"host","inviteMs":1000})"));
  EXPECT_EQ(take_out(), "SESSION 12345678 H1\n");
  EXPECT_EQ(call->own_id, "H1");
  EXPECT_EQ(call->invite_expires, clock.now() + 1s);
  EXPECT_FALSE(call->stable);
}

TEST_F(Notices, JoinedInviteLifetimeDefaultsAndCaps) {
  struct Row {
    const char* invite;
    std::chrono::milliseconds expected;
  };
  // A negative lifetime is the smaller one: the code has expired at once.
  for (Row row : {Row{"", 600000ms}, Row{R"(,"inviteMs":"5")", 600000ms}, Row{R"(,"inviteMs":900000)", 600000ms},
                  Row{R"(,"inviteMs":0)", 0ms}, Row{R"(,"inviteMs":-5)", 0ms},
                  Row{R"(,"inviteMs":-9223372036854775808)", 0ms}, Row{R"(,"inviteMs":1.5)", 600000ms},
                  Row{R"(,"inviteMs":18446744073709551615)", 600000ms}}) {
    make({});
    ASSERT_TRUE(signal(std::string(R"({"type":"joined","id":"H1","code":"1")") + row.invite + "}"));
    EXPECT_EQ(call->invite_expires, clock.now() + row.expected) << row.invite;
    EXPECT_EQ(take_out(), "SESSION 1 H1\n");
    TearDown();
  }
}

TEST_F(Notices, StableOnlyForAnUnboundCustomer) {
  make({});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678","stable":true})"));
  EXPECT_TRUE(call->stable);
  EXPECT_FALSE(call->invite_expires);
  TearDown();
  make({.host = true, .fixture = false, .console_bound = true});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","stable":true})"));
  EXPECT_FALSE(call->stable);
  EXPECT_FALSE(call->invite_expires);
  EXPECT_EQ(take_out(), "SESSION  H1\n");
}

TEST_F(Notices, JoinedOnTheAgentStartsTheApprovalWait) {
  make({.host = false});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"G1","role":"agent","approvalMs":120000,"code":"12345678"})"));
  EXPECT_EQ(call->own_approval_deadline, clock.now() + 90s);
  EXPECT_FALSE(call->invite_expires);
  EXPECT_EQ(take_out(), "SESSION 12345678 G1\n");
}

TEST_F(Notices, InstalledHostChecksItsRegistration) {
  struct Row {
    const char* joined;
    bool ok;
  };
  const Row rows[] = {
      {R"({"type":"joined","id":"H1","code":"12345678","role":"host"})", true},
      {R"({"type":"joined","id":"H1","code":"1234567","role":"host"})", false},
      {R"({"type":"joined","id":"","code":"12345678","role":"host"})", false},
      {R"({"type":"joined","id":"H1","code":"12345678","role":"agent"})", false},
      {R"({"type":"joined","id":"H1","code":"1234567a","role":"host"})", false},
  };
  for (const auto& row : rows) {
    installed_host = true;
    desktop_marks = 0;
    make({.host = true, .fixture = false});
    call->credentials.verifier = Password{};
    auto r = signal(row.joined);
    EXPECT_EQ(r.has_value(), row.ok) << row.joined;
    if (!r) {
      EXPECT_EQ(r.error().text(), "서버에서 호스트 등록을 확인하지 못했습니다.");
    }
    EXPECT_EQ(desktop_marks, row.ok ? 1 : 0);
    TearDown();
  }
}

TEST_F(Notices, InviteNeedsEightDigitsAndMayExpireAtOnce) {
  make({});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678","inviteMs":600000})"));
  take_out();
  call->renew_pending = clock.now();
  ASSERT_TRUE(signal(R"({"type":"invite","code":"1234"})"));
  EXPECT_EQ(call->code, "12345678");
  ASSERT_TRUE(signal(R"({"type":"invite","code":"87654321"})"));
  EXPECT_EQ(call->code, "87654321");
  EXPECT_EQ(call->invite_expires, clock.now()) << "no inviteMs: expired at once";
  EXPECT_FALSE(call->renew_pending);
  EXPECT_EQ(call->status, "새 코드가 발급됐습니다. 기존 연결은 유지됩니다.");
  EXPECT_EQ(take_out(), "INVITE 87654321\n");
  ASSERT_TRUE(signal(R"({"type":"invite","code":"11112222","inviteMs":700000})"));
  EXPECT_EQ(call->invite_expires, clock.now() + 600s);
  call->renew_pending = clock.now();
  ASSERT_TRUE(signal(R"({"type":"renew-unavailable"})"));
  EXPECT_FALSE(call->renew_pending);
  EXPECT_EQ(call->status, "코드를 재발급할 수 없습니다. 잠시 후 다시 시도하세요.");
}

TEST_F(Notices, IceNoticeOnACustomerWithoutReadyAgentsIsIgnoredWhole) {
  make({});
  call->relay_attempts = 2;
  ASSERT_TRUE(signal(R"({"type":"ice","servers":[{"urls":["stun:127.0.0.1:3478"]}]})"));
  EXPECT_FALSE(call->ice_servers);
  EXPECT_EQ(call->relay_attempts, 2);
  EXPECT_TRUE(call->status.empty());
}

TEST_F(Notices, IceNoticeWithoutServersStoresNullAndAsksNoMore) {
  customer_with_agent();
  peer("A1").agent.direct_only = true;
  ASSERT_TRUE(signal(R"({"type":"ice"})"));
  ASSERT_TRUE(call->ice_servers);
  EXPECT_TRUE(call->ice_servers->is_null());
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.agent.direct_only; }));
  EXPECT_FALSE(call->ice_requested);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Notices, RelayErrorsBackOff12_24_48_48AndAnIceNoticeStartsOver) {
  customer_with_agent();
  const std::chrono::seconds expected[] = {12s, 24s, 48s, 48s};
  for (auto d : expected) {
    ASSERT_TRUE(signal(R"({"type":"error","code":"ice-unavailable","message":"x"})"));
    EXPECT_EQ(call->relay_retry_at, clock.now() + d);
    EXPECT_EQ(call->status, "직접 연결을 시도합니다. 중계 서버는 " + std::to_string(d.count()) + "초 후 다시 확인합니다.");
    ASSERT_TRUE(call->ice_servers);
    EXPECT_TRUE(call->ice_servers->is_array());
  }
  EXPECT_EQ(call->relay_attempts, 4);
  ASSERT_TRUE(signal(R"({"type":"ice","servers":[{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"c"}]})"));
  EXPECT_EQ(call->status, "중계 서버 연결이 복구되었습니다.");
  EXPECT_EQ(call->relay_attempts, 0);
  EXPECT_FALSE(call->relay_retry_at);
  ASSERT_TRUE(signal(R"({"type":"error","message":"TURN credentials unavailable"})"));
  EXPECT_EQ(call->relay_retry_at, clock.now() + 12s);
}

TEST_F(Notices, RelayAttemptsSaturateAt255) {
  customer_with_agent();
  call->relay_attempts = 254;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(signal(R"({"type":"error","code":"ice-unavailable"})"));
  EXPECT_EQ(call->relay_attempts, 255);
}

TEST_F(Notices, RelayOnlyNeedsExactlyOne) {
  for (std::string value : {"1", "true", "01"}) {
    customer_with_agent();
    call->env.relay_only = value;
    ASSERT_TRUE(signal(R"({"type":"error","code":"ice-unavailable"})"));
    if (value == "1") {
      EXPECT_EQ(call->status, "중계 서버가 지연되고 있습니다. 12초 후 다시 시도합니다.");
      EXPECT_FALSE(call->ice_servers) << "no empty list is installed";
    } else {
      EXPECT_EQ(call->status, "직접 연결을 시도합니다. 중계 서버는 12초 후 다시 확인합니다.") << value;
    }
    TearDown();
  }
}

TEST_F(Notices, RelayErrorWithoutReadyPeersIsIgnored) {
  make({});
  ASSERT_TRUE(signal(R"({"type":"error","code":"ice-unavailable"})"));
  EXPECT_EQ(call->relay_attempts, 0);
  EXPECT_FALSE(call->relay_retry_at);
}

TEST_F(Notices, OtherErrorsEndTheSessionWithTheServersText) {
  make({.host = false});
  auto r = signal(R"({"type":"error","code":"rejected","message":"고객이 거절했습니다."})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "고객이 거절했습니다.");
  r = signal(R"({"type":"error","code":"x","message":7})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "서버에서 요청을 처리하지 못했습니다.");
}

TEST_F(Notices, TheCustomersRefusalsAreRecognisedByKind) {
  make({.host = false});
  struct Case {
    const char* message;
    ErrorKind kind;
  } cases[] = {{R"({"type":"error","code":"rejected","message":"거절"})", ErrorKind::PeerRefused},
               {R"({"type":"error","code":"auth-failed","message":"인증 실패"})", ErrorKind::PeerRefused},
               {R"({"type":"error","code":"busy","message":"다른 오류"})", ErrorKind::Other}};
  for (const auto& c : cases) {
    auto r = signal(c.message);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind) << c.message;
  }
}

TEST_F(Notices, SignalFromAPeerThatIsNotReadyIsIgnoredOnBothSides) {
  make({.host = false});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"G1"})"));
  ASSERT_TRUE(signal(offer("early")));
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.customer.pending_offer.has_value(); }));
  TearDown();
  customer_with_agent();
  ASSERT_TRUE(signal(R"({"type":"signal","from":"Z9","description":{"type":"answer","sdp":"x"}})"));
  EXPECT_TRUE(links->last.at("A1")->remotes.empty());
}

TEST_F(Notices, AgentParksOffersUntilItsLinkIsBuiltAndHandsOverTheLatest) {
  agent_ready();
  ASSERT_TRUE(signal(offer("first")));
  ASSERT_EQ(links->built(), 1u);
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.customer.pending_offer.has_value(); }));
  EXPECT_FALSE(links->specs[0].sending);
  auto event = next_event();
  ASSERT_TRUE(event);
  auto& outcome = std::get<ev::DescriptionOutcome>(*event);
  ASSERT_TRUE(outcome.description);
  EXPECT_EQ((*outcome.description)["type"], "answer");
  auto link = links->last.at("H1");
  ASSERT_EQ(link->remotes.size(), 1u);
  EXPECT_EQ(link->remotes[0].sdp, "first");
  ASSERT_TRUE(handle(std::move(*event)));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(to_json_text(out[0]), R"({"description":{"sdp":"v=0 H1 1","type":"answer"},"to":"H1","type":"signal"})");
}

TEST_F(Notices, LatestParkedOfferWins) {
  agent_ready();
  links->build_error = Error("빌드 실패");
  // With the build failing the first offer stays parked; a second replaces it.
  EXPECT_FALSE(signal(offer("one")));
  EXPECT_FALSE(signal(offer("two")));
  EXPECT_EQ(count_peers([](const RemotePeer& p) { return p.customer.pending_offer.has_value(); }), 1u);
  ASSERT_TRUE(rec("H1").customer.pending_offer);
  EXPECT_EQ((*rec("H1").customer.pending_offer)["sdp"], "two");
}

TEST_F(Notices, AnOfferOnAnExistingLinkIsAnsweredByADescriptionTask) {
  agent_ready();
  ASSERT_TRUE(signal(offer("first")));
  auto first = next_event();
  ASSERT_TRUE(first);
  ASSERT_TRUE(handle(std::move(*first)));
  sent();
  auto link = links->last.at("H1");
  link->hold_negotiate = true;  // the ICE gathering is slow
  ASSERT_TRUE(signal(offer("restart")));
  // The step returned while the answer is still being gathered.
  EXPECT_TRUE(rec("H1").description_task);
  EXPECT_TRUE(sent().empty());
  link->release.notify_one();
  auto event = next_event();
  ASSERT_TRUE(event);
  ASSERT_TRUE(handle(std::move(*event)));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["description"]["type"], "answer");
  EXPECT_EQ(link->remotes.back().sdp, "restart");
  EXPECT_EQ(links->built(), 1u);
}

TEST_F(Notices, AgentReanswerFailureEndsTheCall) {
  agent_ready();
  ASSERT_TRUE(signal(offer("first")));
  auto first = next_event();
  ASSERT_TRUE(handle(std::move(*first)));
  links->last.at("H1")->remote_result = std::unexpected(Error("원격 설명 거부"));
  ASSERT_TRUE(signal(offer("bad")));
  auto event = next_event();
  ASSERT_TRUE(event);
  auto r = handle(std::move(*event));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "원격 설명 거부");
}

TEST_F(Notices, RelayRetryOfferRebuildsALinkThatNeverConnected) {
  struct Row {
    PeerConnectionState state;
    bool has_channel;
    bool rebuilt;
  };
  // A link with a control channel is kept unless it has broken (a broken link is built again for
  // any offer).
  for (Row row : {Row{PeerConnectionState::Connecting, false, true}, Row{PeerConnectionState::Connected, false, false},
                  Row{PeerConnectionState::Connecting, true, false}, Row{PeerConnectionState::Failed, true, true}}) {
    agent_ready();
    ASSERT_TRUE(signal(offer("first")));
    auto first = next_event();
    ASSERT_TRUE(handle(std::move(*first)));
    auto old = links->last.at("H1");
    old->state = row.state;
    if (row.has_channel) peer("H1").link->control_channel = fake_channel();
    ASSERT_TRUE(signal(offer("again", true)));
    EXPECT_EQ(links->built(), row.rebuilt ? 2u : 1u);
    if (row.rebuilt) {
      EXPECT_NE(links->last.at("H1"), old);
    }
    TearDown();
    links = std::make_shared<FakeLinks>();
  }
}

TEST_F(Notices, RelayRetryWhileTheAnswerIsStillQueuedKeepsTheLinkWhoseAnswerGoesOut) {
  agent_ready();
  ASSERT_TRUE(signal(offer("first")));
  auto link = links->last.at("H1");
  link->state = PeerConnectionState::Connecting;
  // The exchange has finished; its answer waits in the event queue.
  auto queued = next_event();
  ASSERT_TRUE(queued);
  ASSERT_TRUE(signal(offer("again", true)));
  EXPECT_EQ(links->built(), 1u) << "a task whose result is queued counts as running";
  EXPECT_EQ(link->closes.load(), 0);
  auto later = next_event();
  ASSERT_TRUE(later);
  ASSERT_TRUE(handle(std::move(*queued)));
  ASSERT_TRUE(handle(std::move(*later)));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["description"]["type"], "answer");
  EXPECT_EQ(rec("H1").link->peer, link) << "the answer sent is the current link's";
}

TEST_F(Notices, AnOfferForABrokenLinkOrANewConnectionBuildsTheLinkAgain) {
  auto sdp = [](const char* ufrag) {
    return "v=0\r\na=ice-ufrag:" + std::string(ufrag) + "\r\na=ice-pwd:pwd-" + ufrag + "\r\n";
  };
  struct Row {
    const char* name;
    PeerConnectionState state;
    std::string first, second;
    bool rebuilt;
  };
  const Row rows[] = {
      {"failed", PeerConnectionState::Failed, sdp("u1"), sdp("u1"), true},
      {"disconnected", PeerConnectionState::Disconnected, sdp("u1"), sdp("u1"), true},
      {"new credentials", PeerConnectionState::Connected, sdp("u1"), sdp("u2"), true},
      {"new credentials, connecting", PeerConnectionState::Connecting, sdp("u1"), sdp("u2"), true},
      {"same credentials", PeerConnectionState::Connected, sdp("u1"), sdp("u1"), false},
      {"no credentials", PeerConnectionState::Connecting, "v=0 a", "v=0 b", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    agent_ready();
    ASSERT_TRUE(signal(offer(row.first)));
    auto old = links->last.at("H1");
    old->state = row.state;
    peer("H1").link->control_channel = fake_channel();
    auto queued = next_event();  // the old link's answer, not yet handled
    ASSERT_TRUE(queued);
    ASSERT_TRUE(signal(offer(row.second)));
    EXPECT_EQ(links->built(), row.rebuilt ? 2u : 1u);
    if (row.rebuilt) {
      auto fresh = links->last.at("H1");
      ASSERT_NE(fresh, old);
      EXPECT_EQ(old->closes.load(), 1);
      ASSERT_EQ(fresh->remotes.size(), 1u);
      EXPECT_EQ(fresh->remotes[0].sdp, row.second);
      EXPECT_FALSE(rec("H1").link->control_channel);
      // The old link's answer is stale; only the new link's goes out, without a new key.
      ASSERT_TRUE(handle(std::move(*queued)));
      EXPECT_TRUE(sent().empty());
      auto answer = next_event();
      ASSERT_TRUE(answer);
      ASSERT_TRUE(handle(std::move(*answer)));
      EXPECT_EQ(sent_texts(),
                std::vector<std::string>{R"({"description":{"sdp":"v=0 H1 1","type":"answer"},"to":"H1","type":"signal"})"});
    }
    TearDown();
    links = std::make_shared<FakeLinks>();
  }
}

TEST_F(Notices, CustomerAppliesAnswersAndRejectsAnAgentWhoseAnswerFails) {
  customer_with_agent();
  ASSERT_TRUE(signal(R"({"type":"request","id":"A2","name":"b"})"));
  ASSERT_TRUE(decide_request(*call, "A2", true));
  ASSERT_TRUE(signal(R"({"type":"ready","id":"A2"})"));
  sent();
  take_out();
  // Offers are ignored on the customer; a good answer is applied.
  ASSERT_TRUE(signal(R"({"type":"signal","from":"A1","description":{"type":"offer","sdp":"o"}})"));
  ASSERT_TRUE(signal(R"({"type":"signal","from":"A1","description":{"type":"answer","sdp":"a"}})"));
  EXPECT_EQ(links->last.at("A1")->remotes.size(), 1u);
  // An answer of the wrong shape rejects and removes that agent only.
  ASSERT_TRUE(signal(R"({"type":"signal","from":"A2","description":{"type":"answer"}})"));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A2","type":"reject"})"});
  EXPECT_EQ(take_err().rfind("상담원 연결 실패: ", 0), 0u);
  EXPECT_EQ(take_out(), "LEFT A2\n");
  EXPECT_FALSE(rec("A2").link);
  EXPECT_TRUE(rec("A1").link);
  EXPECT_EQ(links->last.at("A2")->closes.load(), 1);
}

TEST_F(Notices, RelayRecoveryRebuildsDirectOnlyLinksAndMarksTheirNextSignal) {
  make({});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678"})"));
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"a"})"));
  ASSERT_TRUE(decide_request(*call, "A1", true));
  // The relay credentials are unavailable when the agent becomes ready.
  call->relay_attempts = 1;
  call->relay_retry_at = clock.now() + 12s;
  call->ice_servers = nlohmann::json::array();
  ASSERT_TRUE(signal(R"({"type":"ready","id":"A1"})"));
  ASSERT_TRUE(rec("A1").agent.direct_only);
  auto first = links->last.at("A1");
  auto ev1 = next_event();
  ASSERT_TRUE(ev1);
  ASSERT_TRUE(handle(std::move(*ev1)));
  sent();
  // The direct link never connects; then the relays come back.
  first->state = PeerConnectionState::Connecting;
  ASSERT_TRUE(signal(R"({"type":"ice","servers":[{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"c"}]})"));
  EXPECT_EQ(call->status, "중계 서버 연결이 복구되었습니다.");
  auto second = links->last.at("A1");
  ASSERT_NE(second, first);
  EXPECT_TRUE(links->specs.back().servers.is_array());
  EXPECT_FALSE(rec("A1").agent.direct_only);
  auto ev2 = next_event();
  ASSERT_TRUE(ev2);
  ASSERT_TRUE(handle(std::move(*ev2)));
  auto out = sent_texts();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], R"({"description":{"sdp":"v=0 A1 1","type":"offer"},"relayRetry":true,"to":"A1","type":"signal"})");
  EXPECT_FALSE(rec("A1").agent.relay_retry);
  EXPECT_EQ(first->closes.load(), 1) << "the old link is closed in the background";
}

TEST_F(Notices, DispatchIgnoresMessagesWithoutAKnownTypeButMaintainsLinks) {
  make({});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678"})"));
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"a"})"));
  ASSERT_TRUE(decide_request(*call, "A1", true));
  // Admitted and ready, but the link is not there: any message builds it.
  peer("A1").ready = true;
  for (const char* text : {R"({"type":42})", R"({"kind":"x"})", R"({"type":"no-such"})", "[]", "7"}) {
    for (auto& [id, p] : call->peers) {
      p.link.reset();
      p.description_task = {};
    }
    const auto before = links->built();
    ASSERT_TRUE(signal(text)) << text;
    EXPECT_EQ(links->built(), before + 1) << text;
  }
}

TEST_F(Notices, BuildFailureEndsTheStep) {
  make({});
  links->build_error = Error("WebRTC 연결을 시작할 수 없습니다.");
  ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678"})"));
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"a"})"));
  ASSERT_TRUE(decide_request(*call, "A1", true));
  auto r = signal(R"({"type":"ready","id":"A1"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "WebRTC 연결을 시작할 수 없습니다.");
}

}  // namespace
}  // namespace tir::test
