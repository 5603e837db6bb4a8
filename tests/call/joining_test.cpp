// Agent PC: the password challenge, "ready", "host-waiting", "control", "interrupted" and the
// connection record.
#include <openssl/evp.h>

#include <chrono>

#include "base/crypto.h"
#include "base/hex.h"
#include "call/admission.h"
#include "call/control_dispatch.h"
#include "call/joining.h"
#include "call_fixture.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kSaltHex = "000102030405060708090a0b0c0d0e0f";
constexpr std::string_view kNonce = "ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789";
constexpr std::string_view kPcId = "D-0123456789abcdef01234567";

std::array<unsigned char, 32> reference_key(std::string_view password, std::string_view salt_hex) {
  auto salt = *from_hex(salt_hex);
  std::array<unsigned char, 32> key{};
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                              static_cast<int>(salt.size()), 600000, EVP_sha256(), 32, key.data()),
            1);
  return key;
}

class Joining : public CallFixture {
 protected:
  void start(bool has_view = false) {
    make({.host = false, .fixture = false, .has_view = has_view});
    ASSERT_TRUE(signal(R"({"type":"joined","id":"G7","role":"agent","approvalMs":90000})"));
    take_out();
    sent();
  }
  void type_password(std::string_view pw) { call->credentials.password = SecretBytes(ByteView(pw)); }
  Status challenge(std::string_view salt = kSaltHex, std::string_view nonce = kNonce) {
    return signal(nlohmann::json{{"type", "challenge"}, {"id", "H1"}, {"nonce", nonce}, {"salt", salt}});
  }
  Status ready(nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json m{{"type", "ready"}, {"id", "H1"}};
    m.update(extra);
    return signal(m);
  }
};

TEST_F(Joining, TypedPasswordIsDerivedAndTheProofSignsTheNonceAsReceived) {
  start();
  type_password("비밀 pass");
  ASSERT_TRUE(challenge());
  auto key = reference_key("비밀 pass", kSaltHex);
  auto expected = hmac_sha256_hex(ByteView(key), ByteView("TirnaveloProof/1H1|G7|" + std::string(kNonce)));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"proof":")" + std::string(expected.view()) + R"(","type":"proof"})"});
  EXPECT_TRUE(call->credentials.password.empty());
  EXPECT_TRUE(call->used_password);
  EXPECT_FALSE(call->credentials.key_to_save) << "not remembered";
  // The password is used once: a second challenge is ignored.
  ASSERT_TRUE(challenge());
  EXPECT_TRUE(sent().empty());
}

TEST_F(Joining, RememberedKeyIsKeptForTheContact) {
  start();
  type_password("pw");
  call->remember_password = true;
  ASSERT_TRUE(challenge());
  ASSERT_TRUE(call->credentials.key_to_save);
  auto key = reference_key("pw", kSaltHex);
  EXPECT_TRUE(std::equal(key.begin(), key.end(), call->credentials.key_to_save->key.begin()));
  EXPECT_EQ(to_hex(call->credentials.key_to_save->salt), kSaltHex);
}

TEST_F(Joining, SavedKeyWithTheSameSaltIsUsedWithoutDerivation) {
  start();
  Password saved;
  auto salt = *from_hex(kSaltHex);
  std::copy(salt.begin(), salt.end(), saved.salt.begin());
  saved.key.fill(0x42);
  call->saved_key = saved;
  type_password("typed too");
  ASSERT_TRUE(challenge());
  auto expected = hmac_sha256_hex(ByteView(saved.key), ByteView("TirnaveloProof/1H1|G7|" + std::string(kNonce)));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["proof"], std::string(expected.view()));
  EXPECT_FALSE(call->saved_key);
  EXPECT_FALSE(call->credentials.password.empty()) << "the typed password stays unused";
}

TEST_F(Joining, SavedKeyForAnotherSaltEndsTheSessionEvenWithATypedPassword) {
  start();
  Password saved;
  saved.salt.fill(0x99);
  call->saved_key = saved;
  type_password("pw");
  auto r = challenge();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "고객 PC의 비밀번호가 변경되었습니다. 새 비밀번호를 입력하세요.");
  EXPECT_TRUE(sent().empty());
}

TEST_F(Joining, MalformedChallengesEndTheStep) {
  struct Row {
    std::string salt;
    std::string nonce;
    std::string error_prefix;
  };
  const Row rows[] = {
      {"0g0102030405060708090a0b0c0d0e0f", std::string(kNonce), "16진수 오류"},
      {"00010203", std::string(kNonce), "인증 오류"},
      {"", std::string(kNonce), "인증 오류"},
      {std::string(kSaltHex), std::string(kNonce.substr(1)), "인증 요청 오류"},
      {std::string(kSaltHex), std::string(kNonce.substr(2)) + "zz", "인증 요청 오류"},
      {std::string(kSaltHex), "", "인증 요청 오류"},
  };
  for (const auto& row : rows) {
    start();
    type_password("pw");
    auto r = challenge(row.salt, row.nonce);
    ASSERT_FALSE(r) << row.salt << " " << row.nonce;
    EXPECT_EQ(r.error().text().rfind(row.error_prefix, 0), 0u) << r.error().text();
    EXPECT_TRUE(sent().empty());
    TearDown();
  }
}

TEST_F(Joining, ChallengeWithoutAnyPasswordIsIgnored) {
  start();
  ASSERT_TRUE(challenge("nonsense", "nonsense"));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(call->used_password);
}

TEST_F(Joining, ReadyRecordsTheCustomerAndEndsTheApprovalWait) {
  start();
  ASSERT_TRUE(call->own_approval_deadline);
  ASSERT_TRUE(ready({{"console", false}, {"name", "회계팀\u200F PC"}}));
  EXPECT_EQ(take_out(), "READY H1\n");
  EXPECT_FALSE(call->own_approval_deadline);
  ASSERT_TRUE(call->host_identity_pending);
  EXPECT_EQ(call->host_identity_pending->pc_id, "고정 ID 미제공");
  EXPECT_EQ(call->host_identity_pending->name, "회계팀 PC");
  EXPECT_TRUE(rec("H1").awaiting_first_frame);
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"type":"ice"})"});
  EXPECT_EQ(links->built(), 0u) << "the agent waits for the customer's offer";
}

TEST_F(Joining, ReadyFromAConsoleCustomerWaitsForNoFirstPicture) {
  start();
  ASSERT_TRUE(ready({{"console", true}, {"device", std::string(kPcId)}, {"name", 5}}));
  EXPECT_TRUE(call->peer_is_console);
  EXPECT_EQ(call->host_identity_pending->pc_id, kPcId);
  EXPECT_EQ(call->host_identity_pending->name, "고객 PC");
  EXPECT_FALSE(rec("H1").awaiting_first_frame);
}

TEST_F(Joining, PcIdTestRefusesUpperCaseAndOtherLengths) {
  for (const std::string device : {"D-0123456789ABCDEF01234567", "D-0123456789abcdef0123456", "X-0123456789abcdef01234567"}) {
    start();
    ASSERT_TRUE(ready({{"device", device}}));
    EXPECT_EQ(call->host_identity_pending->pc_id, "고정 ID 미제공") << device;
    TearDown();
  }
}

TEST_F(Joining, HostWaitingNeedsAProofAndAPcId) {
  start(true);
  ASSERT_TRUE(signal(nlohmann::json{{"type", "host-waiting"}, {"device", kPcId}, {"name", "n"}}));
  EXPECT_FALSE(call->host_waiting) << "no proof was sent yet";
  call->used_password = true;
  auto bad = signal(R"({"type":"host-waiting","device":"D-x","name":"n"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "호스트 ID를 확인할 수 없습니다.");
}

TEST_F(Joining, HostWaitingRecordsTheContactWithTheKeyAndTheBootHistory) {
  for (bool unavailable : {false, true}) {
    start(true);
    call->used_password = true;
    Password k;
    k.key.fill(7);
    call->credentials.key_to_save = k;
    nlohmann::json m{{"type", "host-waiting"}, {"device", kPcId}, {"name", "서버실"}};
    if (unavailable) m["providerUnavailable"] = true;
    ASSERT_TRUE(signal(m));
    EXPECT_TRUE(call->host_waiting);
    EXPECT_EQ(call->status, unavailable ? "호스트 인증 완료 · Tirnavelo 화면 서비스에 연결할 수 없습니다. 고객 PC의 서비스 "
                                          "실행 상태를 확인하세요."
                                        : "Tirnavelo 호스트 인증 완료 · 고객의 Windows 사용자 화면을 기다립니다.");
    EXPECT_EQ(take_out(), "HOST_WAITING " + std::string(kPcId) + "\n");
    EXPECT_FALSE(call->credentials.key_to_save);
    drain_jobs();
    {
      std::lock_guard lk(profile->mu);
      ASSERT_EQ(profile->contacts.size(), 1u);
      EXPECT_EQ(profile->contacts[0].pc_id, kPcId);
      ASSERT_TRUE(profile->contacts[0].key);
      EXPECT_EQ(profile->contacts[0].key->key, k.key);
    }
    EXPECT_EQ(profile->events(), std::vector<std::string>{"부팅 호스트 접속"});
    ASSERT_TRUE(call->contact_label->get());
    EXPECT_EQ(call->contact_label->get()->label, "서버실 label");
    TearDown();
    profile = std::make_shared<ProfileLog>();
  }
}

TEST_F(Joining, HostWaitingContactFailureEndsTheSession) {
  start(true);
  call->used_password = true;
  profile->contact_error = Error("연락처 파일 오류");
  ASSERT_TRUE(signal(nlohmann::json{{"type", "host-waiting"}, {"device", kPcId}, {"name", "n"}}));
  drain_jobs();
  auto event = next_event();
  ASSERT_TRUE(event);
  auto r = handle(std::move(*event));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "연락처 파일 오류");
  EXPECT_TRUE(profile->events().empty()) << "nothing is appended after the failed contact";
}

TEST_F(Joining, ControlNotices) {
  start(true);
  ASSERT_TRUE(signal(R"({"type":"control"})"));
  EXPECT_EQ(take_out(), "CONTROL null\n");
  ASSERT_TRUE(signal(R"({"type":"control","id":"G7"})"));
  EXPECT_EQ(take_out(), "CONTROL \"G7\"\n");

  call->control_holder = "H1";
  call->clipboard_peer = "H1";
  ASSERT_TRUE(signal(R"({"type":"control","id":"G8"})"));
  EXPECT_EQ(take_out(), "CONTROL \"G8\"\n");
  EXPECT_FALSE(call->control_holder);
  EXPECT_FALSE(call->clipboard_peer);
  EXPECT_EQ(call->status, "원격 제어가 해제되었습니다.");

  // One-step mode: only the line.
  call->control_holder = "H1";
  peer("H1").one_step = true;
  ASSERT_TRUE(signal(R"({"type":"control","id":"G8"})"));
  EXPECT_EQ(take_out(), "CONTROL \"G8\"\n");
  EXPECT_TRUE(call->control_holder);
}

TEST_F(Joining, ControlNoticesTellWhetherAnotherAgentHoldsControl) {
  start(true);
  struct Case {
    const char* message;
    bool elsewhere;
  } cases[] = {{R"({"type":"control","id":"X1"})", true},
               {R"({"type":"control"})", false},
               {R"({"type":"control","id":"X2"})", true},
               {R"({"type":"control","id":null})", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(signal(c.message));
    EXPECT_EQ(call->control_elsewhere, c.elsewhere) << c.message;
  }
  // "G7" is this agent's own id in the fixture.
  ASSERT_TRUE(signal(R"({"type":"control","id":"X1"})"));
  ASSERT_TRUE(signal(R"({"type":"control","id":"G7"})"));
  EXPECT_FALSE(call->control_elsewhere) << "this agent's own control";
}

TEST_F(Joining, InterruptedEndsWithNetworkLostOnTheAgentOnly) {
  start();
  auto r = signal(R"({"type":"interrupted"})");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
  TearDown();
  make({.host = true});
  EXPECT_TRUE(signal(R"({"type":"interrupted"})"));
}

TEST_F(Joining, CustomerSideMessagesAreIgnoredOnTheAgent) {
  start();
  for (const char* text : {R"({"type":"request","id":"X","name":"x","password":true})",
                           R"({"type":"proof","id":"X","proof":"00"})", R"({"type":"invite","code":"87654321"})",
                           R"({"type":"approval-expired","id":"X"})", R"({"type":"renew-unavailable"})"}) {
    ASSERT_TRUE(signal(text)) << text;
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(take_out().empty());
  EXPECT_TRUE(call->status.empty());
}

class ConnectionRecord : public Joining {
 protected:
  // "ready" from the customer, its offer, the link, and its control channel (open or not).
  void connect(nlohmann::json ready_extra, bool open) {
    ASSERT_TRUE(ready(std::move(ready_extra)));
    ASSERT_TRUE(signal(R"({"type":"signal","from":"H1","description":{"type":"offer","sdp":"x"}})"));
    ASSERT_TRUE(rec("H1").link);
    control = fake_channel();
    control->open = open;
    peer("H1").link->control_channel = control;
  }
  std::shared_ptr<FakeMessageChannel> control;
};

TEST_F(ConnectionRecord, RunsOnceWhenTheFirstControlChannelIsOpen) {
  start(true);
  call->operator_name = "상담원 김";
  call->server = "wss://s.example";
  connect({{"device", std::string(kPcId)}, {"name", "총무"}}, false);
  record_connection_history(*call);
  EXPECT_TRUE(call->host_identity_pending) << "no open channel yet";
  control->open = true;
  record_connection_history(*call);
  record_connection_history(*call);
  drain_jobs();
  EXPECT_FALSE(call->host_identity_pending);
  ASSERT_TRUE(call->host_identity);
  EXPECT_EQ(profile->events(), std::vector<std::string>{"접속 · 고객 승인"});
  {
    std::lock_guard lk(profile->mu);
    ASSERT_EQ(profile->history.size(), 1u);
    const auto& source = profile->history[0].first;
    EXPECT_EQ(source.address, kPcId);
    EXPECT_EQ(source.computer, "총무");
    EXPECT_EQ(source.agent, "상담원 김");
    EXPECT_EQ(source.server, "wss://s.example");
    EXPECT_EQ(source.session, call->history_session);
    ASSERT_EQ(profile->contacts.size(), 1u);
    EXPECT_FALSE(profile->contacts[0].key);
  }
  EXPECT_EQ(call->contact_label->get()->address, kPcId);
}

TEST_F(ConnectionRecord, PasswordConnectionStoresTheRememberedKey) {
  start(true);
  type_password("pw");
  call->remember_password = true;
  ASSERT_TRUE(challenge());
  sent();
  connect({{"device", std::string(kPcId)}, {"name", "총무"}}, true);
  record_connection_history(*call);
  drain_jobs();
  EXPECT_EQ(profile->events(), std::vector<std::string>{"접속 · 비밀번호 인증"});
  std::lock_guard lk(profile->mu);
  ASSERT_EQ(profile->contacts.size(), 1u);
  ASSERT_TRUE(profile->contacts[0].key);
  EXPECT_EQ(profile->contacts[0].key->key, reference_key("pw", kSaltHex));
}

TEST_F(ConnectionRecord, WithoutAPcIdOnlyTheHistoryLineIsWritten) {
  start(true);
  connect({{"name", "총무"}}, true);
  record_connection_history(*call);
  drain_jobs();
  EXPECT_EQ(profile->events(), std::vector<std::string>{"접속 · 고객 승인"});
  std::lock_guard lk(profile->mu);
  EXPECT_TRUE(profile->contacts.empty());
  EXPECT_EQ(profile->history[0].first.address, "12345678") << "the code this agent joined";
  // The label names the PC as before, but keys the session's notes with the history line's
  // address, so the memo of this session finds its line.
  ASSERT_TRUE(call->contact_label->get());
  EXPECT_EQ(call->contact_label->get()->label, "총무 label");
  EXPECT_EQ(call->contact_label->get()->address, "12345678");
}

TEST_F(ConnectionRecord, ContactFailureBecomesTheStatusAndTheCallGoesOn) {
  start(true);
  profile->contact_error = Error("디스크 가득 참");
  connect({{"device", std::string(kPcId)}}, true);
  record_connection_history(*call);
  drain_jobs();
  auto event = next_event_of<ev::ProfileJobFailed>();
  ASSERT_TRUE(event);
  auto r = handle(std::move(*event));
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(call->status, "접속 정보 저장 실패 · 디스크 가득 참");
}

// Without a window the connection has no peer record until "host-waiting" names the installed
// host; from then on the start and end of control, and the end of the connection, are written as
// in a window.
TEST_F(ConnectionRecord, AConsoleJoinWritesControlLinesOnceTheHostIsNamed) {
  for (bool host_waiting : {false, true}) {
    SCOPED_TRACE(host_waiting ? "after host-waiting" : "approved join");
    start(false);
    call->used_password = true;
    if (host_waiting) {
      ASSERT_TRUE(signal(nlohmann::json{{"type", "host-waiting"}, {"device", kPcId}, {"name", "서버실"}}));
    }
    connect({{"device", std::string(kPcId)}}, true);
    ASSERT_TRUE(run(control_channel_dispatch(*call, "H1", nlohmann::json{{"type", "granted"}, {"epoch", 1}})));
    EXPECT_EQ(call->control_holder, "H1");
    ASSERT_TRUE(signal(R"({"type":"control","id":"G8"})"));
    EXPECT_FALSE(call->control_holder);
    run(call_close(*call));
    const auto expected =
        host_waiting ? std::vector<std::string>{"제어 시작", "제어 종료", "접속 종료"} : std::vector<std::string>{};
    EXPECT_EQ(profile->events(), expected);
    if (host_waiting) {
      std::lock_guard lk(profile->mu);
      EXPECT_EQ(profile->history[0].first.computer, "서버실");
      EXPECT_EQ(profile->history[0].first.address, kPcId);
    }
    call.reset();
    profile = std::make_shared<ProfileLog>();
  }
}

TEST_F(ConnectionRecord, NothingWithoutAView) {
  start(false);
  connect({{"device", std::string(kPcId)}}, true);
  record_connection_history(*call);
  drain_jobs();
  EXPECT_TRUE(profile->events().empty());
  EXPECT_TRUE(call->host_identity_pending);
}

}  // namespace
}  // namespace tir::test
