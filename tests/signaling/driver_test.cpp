// The session driver against a WebSocket server on loopback: the request it builds, how refusals
// and time-outs end it, and the start and end of a session.
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "profile/operator.h"
#include "session_harness.h"

namespace tir::test {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Login make_login(const std::string& origin) {
  Login l;
  l.token = SecretString(ByteView(kToken));
  l.origin = origin;
  l.name = "김상담";
  l.email = "agent@example.com";
  l.expires = 4'000'000'000'000ULL;
  return l;
}

Password test_password(unsigned char fill) {
  Password p;
  p.salt.fill(fill);
  p.key.fill(static_cast<unsigned char>(fill + 1));
  return p;
}

Device test_device(bool with_password) {
  Device d;
  d.secret = SecretString(ByteView(std::string_view("device-secret-text")));
  if (with_password) d.password = test_password(7);
  return d;
}

std::string origin_of(const TestWsServer& server) {
  return "http://127.0.0.1:" + std::to_string(server.port());
}

// ---- the request ----

struct RequestCase {
  const char* name;
  std::function<SessionLaunch(const std::string& server)> launch;
  bool publisher;
  std::optional<std::string> computer_name;  // none: the platform lookup found no name
  std::string target;          // expected path and query
  std::string authorization;   // expected header ("" = none); "device" = the device credential
};

class DriverRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(DriverRequest, PathQueryAndAuthorization) {
  ProfileDir profile;
  TestWsServer server({.refuse_status = 403});
  SessionHarness h;
  h.computer_name = GetParam().computer_name;
  auto launch = GetParam().launch(server.url());
  if (launch.role == SessionRole::Join) {
    ASSERT_TRUE(operator_store_login(make_login(origin_of(server))));
  }
  std::optional<StatusPublisher> pub;
  if (GetParam().publisher) pub = StatusPublisher{make_watch(SessionView{}).first, 5};
  h.start(std::move(launch), std::move(pub));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kRefused403Text);
  auto req = server.next_request();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->target, GetParam().target);
  std::string expected = GetParam().authorization;
  if (expected == "device") {
    auto cred = hmac_sha256_hex(ByteView(std::string_view("device-secret-text")),
                                ByteView("ws://127.0.0.1:" + std::to_string(server.port())));
    expected = "Bearer " + std::string(cred.view());
  }
  EXPECT_EQ(req->has_authorization, !expected.empty());
  EXPECT_EQ(req->authorization, expected);
  EXPECT_EQ(h.stdout_text(), "") << "nothing is printed for a refused connection";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverRequest,
    ::testing::Values(
        RequestCase{"console_host_only_name", [](auto& s) { return host_launch(s); }, false, "DESKTOP-AB12",
                    "/v1/host?name=DESKTOP-AB12", ""},
        RequestCase{"host_without_name_sends_customer_pc", [](auto& s) { return host_launch(s); }, false,
                    std::nullopt, "/v1/host?name=%EA%B3%A0%EA%B0%9D+PC", ""},
        RequestCase{"host_with_empty_name_sends_it_empty", [](auto& s) { return host_launch(s); }, false, "",
                    "/v1/host?name=", ""},
        RequestCase{"host_name_not_utf8", [](auto& s) { return host_launch(s); }, false, "PC\xff",
                    "/v1/host?name=%EA%B3%A0%EA%B0%9D+PC", ""},
        RequestCase{"window_host_with_password",
                    [](auto& s) {
                      auto l = host_launch(s);
                      l.device = test_device(true);
                      return l;
                    },
                    true, "DESKTOP-AB12", "/v1/host?stable=1&name=DESKTOP-AB12&auth=password", "device"},
        RequestCase{"window_host_without_password",
                    [](auto& s) {
                      auto l = host_launch(s);
                      l.device = test_device(false);
                      return l;
                    },
                    true, "PC 1", "/v1/host?stable=1&name=PC+1", "device"},
        RequestCase{"device_without_publisher_is_not_stable",
                    [](auto& s) {
                      auto l = host_launch(s);
                      l.device = test_device(false);
                      return l;
                    },
                    false, "PC", "/v1/host?name=PC", "device"},
        RequestCase{"boot_host",
                    [](auto& s) {
                      auto l = host_launch(s);
                      Enrollment e;
                      e.server = s;
                      e.credential = SecretString(ByteView(std::string_view("ab12cd")));
                      e.verifier = test_password(3);
                      e.desktop = true;
                      l.enrollment = std::move(e);
                      return l;
                    },
                    false, std::nullopt, "/v1/boot-host?console=1&name=%EA%B3%A0%EA%B0%9D+PC&auth=password",
                    "Bearer ab12cd"},
        RequestCase{"join_by_code", [](auto& s) { return join_launch(s, "12345678"); }, false, "PC",
                    "/v1/join/12345678", std::string("Bearer ") + std::string(kToken)},
        RequestCase{"join_with_typed_password",
                    [](auto& s) {
                      auto l = join_launch(s, "D-0123456789abcdef01234567");
                      l.password = SecretBytes(ByteView(std::string_view("pw")));
                      return l;
                    },
                    false, "PC", "/v1/join/D-0123456789abcdef01234567?auth=password",
                    std::string("Bearer ") + std::string(kToken)},
        RequestCase{"join_with_saved_password",
                    [](auto& s) {
                      auto l = join_launch(s, "12345678");
                      l.saved_password = test_password(1);
                      return l;
                    },
                    false, "PC", "/v1/join/12345678?auth=password", std::string("Bearer ") + std::string(kToken)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- refusals before any connection ----

TEST(DriverPreparation, JoinTargetMustBeEightDigitsOrAPcId) {
  ProfileDir profile;
  TestWsServer server({.refuse_status = 403});
  ASSERT_TRUE(operator_store_login(make_login(origin_of(server))));
  for (std::string target : {"1234567", "12345678 ", "1234567a", "", "D-0123456789ABCDEF01234567"}) {
    SessionHarness h;
    auto r = h.run(join_launch(server.url(), target));
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().text(), kBadTargetText) << target;
  }
  EXPECT_EQ(server.tcp_accepts(), 0);
}

TEST(DriverPreparation, JoinWithoutSavedSignInOpensNoConnection) {
  ProfileDir profile;
  TestWsServer server;
  SessionHarness h;
  auto r = h.run(join_launch(server.url(), "12345678"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kSignInFirstText);
  EXPECT_EQ(server.tcp_accepts(), 0);
}

// A bearer value goes out only when every byte is visible ASCII, a space or a tab; anything else is
// refused before a connection is opened, and the refusal does not repeat the credential.
TEST(DriverPreparation, BearerValueIsVisibleAsciiSpaceOrTab) {
  ProfileDir profile;
  TestWsServer server({.refuse_status = 403});
  struct Case {
    const char* name;
    std::string credential;
    bool sent;
  };
  const Case cases[] = {
      {"visible ascii, space and tab", "ab 12\tcd~!", true},
      {"utf-8 letter", "ab\xc3\xa9", false},
      {"lone continuation byte", "ab\x80", false},
      {"byte ff", "ab\xff", false},
      {"line break", "ab\r\nX-Other: 1", false},
      {"delete", "ab\x7f", false},
      {"nul", std::string("ab\0cd", 5), false},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto launch = host_launch(server.url());
    Enrollment e;
    e.server = server.url();
    e.credential = SecretString(ByteView(c.credential));
    e.verifier = test_password(3);
    launch.enrollment = std::move(e);
    SessionHarness h;
    auto r = h.run(std::move(launch));
    ASSERT_FALSE(r);
    if (c.sent) {
      ++sent;
      EXPECT_EQ(r.error().text(), kRefused403Text);
      auto req = server.next_request();
      ASSERT_TRUE(req);
      EXPECT_EQ(req->authorization, "Bearer " + c.credential);
    } else {
      EXPECT_EQ(r.error().text(), "authorization: not a valid header value");
      EXPECT_EQ(r.error().full_text().find(c.credential), std::string::npos);
    }
    EXPECT_EQ(server.tcp_accepts(), sent);
  }
}

TEST(DriverPreparation, AddressErrorsComeBackUnchanged) {
  SessionHarness h;
  auto r = h.run(host_launch("ws://192.168.0.10"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "외부 서버에는 wss:// 주소가 필요합니다.");
}

// ---- refusals of the upgrade ----

TEST(DriverRefusal, Unauthorized401DeletesTheSavedSignIn) {
  ProfileDir profile;
  TestWsServer server({.refuse_status = 401});
  ASSERT_TRUE(operator_store_login(make_login(origin_of(server))));
  {
    SessionHarness h;
    auto r = h.run(join_launch(server.url(), "12345678"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::OperatorUnavailable));
    EXPECT_EQ(r.error().full_text().find(kToken), std::string::npos);
  }
  auto saved = operator_load_login(origin_of(server));
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved) << "the refused sign-in is still saved";
  {
    SessionHarness h;
    auto r = h.run(join_launch(server.url(), "12345678"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kSignInFirstText);
  }
  EXPECT_EQ(server.tcp_accepts(), 1);
}

TEST(DriverRefusal, Unauthorized401ForAHost) {
  TestWsServer server({.refuse_status = 401});
  SessionHarness h;
  auto launch = host_launch(server.url());
  launch.device = test_device(true);
  auto r = h.run(std::move(launch));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::OperatorUnavailable));
  EXPECT_FALSE(h.log().created) << "no call state for a refused connection";
}

TEST(DriverRefusal, OtherStatusIsAConnectFailureWithTheStatusAsCause) {
  TestWsServer server({.refuse_status = 500});
  SessionHarness h;
  auto launch = host_launch(server.url());
  launch.device = test_device(false);
  auto r = h.run(std::move(launch));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kConnectFailedText);
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_EQ(r.error().causes()[0], "HTTP 500");
}

TEST(DriverRefusal, NothingListeningIsAConnectFailure) {
  std::string url;
  {
    TestWsServer gone;
    url = gone.url();
  }
  SessionHarness h;
  auto r = h.run(host_launch(url));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kConnectFailedText);
  EXPECT_FALSE(r.error().causes().empty());
}

// ---- time-out and stop while connecting ----

TEST(DriverConnect, ServerThatNeverAnswersEndsAfterTwelveSeconds) {
  TestWsServer server({.stall = true});
  SessionHarness h;
  h.start(host_launch(server.url()));
  ASSERT_TRUE(server.wait_accepts(1));
  ASSERT_TRUE(eventually([&] { return h.clock().sleepers() > 0; }));
  h.clock().advance(std::chrono::milliseconds(11'999));
  h.clock().advance(std::chrono::milliseconds(1));
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kConnectTimeoutText);
  EXPECT_EQ(h.stdout_text(), "");
}

TEST(DriverConnect, StopWhileConnectingIsSuccessWithoutOutput) {
  TestWsServer server({.stall = true});
  SessionHarness h;
  h.start(host_launch(server.url()));
  ASSERT_TRUE(server.wait_accepts(1));
  h.stop();
  EXPECT_TRUE(h.result());
  EXPECT_EQ(h.stdout_text(), "");
  EXPECT_FALSE(h.log().created);
}

// ---- start and end ----

TEST(DriverSession, HostStartsWithRecoveryEnabledAndEndsWithEnd) {
  TestWsServer server;
  SessionHarness h;
  h.start(host_launch(server.url()));
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->next_text(), R"({"type":"recovery-enabled"})");
  conn->send(R"({"type":"joined","id":"h1","heartbeat":true})");
  ASSERT_TRUE(h.wait_signals(1));
  h.stop();
  EXPECT_TRUE(h.result());
  EXPECT_EQ(conn->next_text(), R"({"type":"end"})");
  auto closed = conn->next();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, ServerEvent::Kind::Closed);
  EXPECT_EQ(closed->code, 1000);
  EXPECT_TRUE(h.log().closed);
  EXPECT_EQ(h.stdout_text(), "지원 종료\n");
  EXPECT_EQ(h.log().signal_types(), (std::vector<std::string>{"joined"}));
}

TEST(DriverSession, HostThatLosesTheConnectionSendsNoEnd) {
  TestWsServer server;
  SessionHarness h;
  h.start(host_launch(server.url()));
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->next_text(), R"({"type":"recovery-enabled"})");
  conn->close(1012);
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
  auto next = conn->next();
  ASSERT_TRUE(next);
  EXPECT_NE(next->kind, ServerEvent::Kind::Text) << next->text;
  EXPECT_TRUE(h.log().closed);
}

TEST(DriverSession, JoinSendsNothingFirstAndFillsTheCallState) {
  ProfileDir profile;
  TestWsServer server;
  ASSERT_TRUE(operator_store_login(make_login(origin_of(server))));
  SessionHarness h;
  auto launch = join_launch(server.url(), "12345678");
  launch.password = SecretBytes(ByteView(std::string_view("secret")));
  launch.saved_password = test_password(2);
  launch.remember_password = true;
  auto [watch, watch_rx] = make_watch(SessionView{});
  watch.send_modify([](SessionView& v) { v.clipboard_off = true; });
  h.start(std::move(launch), StatusPublisher{watch, 42});
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(h.wait_running());
  {
    auto& log = h.log();
    std::lock_guard lk(log.mu);
    EXPECT_FALSE(log.init_host);
    EXPECT_TRUE(log.init_has_view);
    EXPECT_FALSE(log.init_console_bound);
    EXPECT_EQ(log.server, server.url());
    EXPECT_EQ(log.operator_name, "김상담");
    EXPECT_TRUE(log.has_publisher);
    EXPECT_EQ(log.publisher_number, 42u);
    EXPECT_TRUE(log.clipboard_off) << "a new session keeps the published clipboard choice";
    EXPECT_FALSE(log.has_verifier);
    EXPECT_EQ(log.password_size, 6u);
    EXPECT_TRUE(log.has_saved_password);
    EXPECT_TRUE(log.remember);
  }
  ASSERT_TRUE(h.commands().try_send(ev::Command{"exit"}));
  EXPECT_TRUE(h.result());
  auto closed = conn->next();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, ServerEvent::Kind::Closed) << "a join sends no end message";
}

TEST(DriverSession, HostVerifierComesFromTheDevice) {
  TestWsServer server;
  SessionHarness h;
  auto launch = host_launch(server.url());
  launch.device = test_device(true);
  h.start(std::move(launch));
  ASSERT_TRUE(server.next_connection());
  ASSERT_TRUE(h.wait_running());
  {
    std::lock_guard lk(h.log().mu);
    EXPECT_TRUE(h.log().has_verifier);
  }
  h.stop();
  EXPECT_TRUE(h.result());
}

TEST(DriverSession, CallStateFailureEndsTheSessionAndClosesTheConnection) {
  TestWsServer server;
  SessionHarness h;
  h.create_error = Error("Windows 모니터 목록을 읽을 수 없습니다.");
  h.start(host_launch(server.url()));
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Windows 모니터 목록을 읽을 수 없습니다.");
  EXPECT_EQ(conn->next_text(), R"({"type":"recovery-enabled"})");
  auto closed = conn->next();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->kind, ServerEvent::Kind::Closed);
}

}  // namespace
}  // namespace tir::test
