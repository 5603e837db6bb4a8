// Agent sign-in and sign-out: origin rules, the Login record, the saved sign-in file and the HTTP
// exchange against a loopback responder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/hex.h"
#include "http_responder.h"
#include "platform/data_protection.h"
#include "profile/operator.h"
#include "test_env.h"

namespace tir {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::AccountEnv;
using testing::HttpRequest;
using testing::HttpResponder;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::uint64_t kNow = 1'700'000'000'000;  // the manual clock's time
const UnixClock kClock = [] { return std::optional<std::uint64_t>(kNow); };

std::string login_reply(const std::string& origin, const std::string& token = kToken,
                        std::uint64_t expires = kNow + 3'600'000, const std::string& extra = "") {
  return R"({"token":")" + token + R"(","origin":")" + origin + R"(","name":"상담원 김","email":"Server@Example.com","expires":)" +
         std::to_string(expires) + extra + "}";
}

Login make_login(const std::string& origin, std::uint64_t expires = kNow + 1000) {
  Login l;
  l.token = SecretString(ByteView(kToken));
  l.origin = origin;
  l.name = "Agent \"A\"";
  l.email = "a@example.com";
  l.expires = expires;
  return l;
}

// ---- sign-in origin and file name -----------------------------------------------------------

TEST(OperatorOrigin, FollowsTheSignalingAddress) {
  struct Row {
    const char* address;
    const char* origin;
  } rows[] = {
      {"wss://signal.example.com", "https://signal.example.com"},
      {"wss://signal.example.com/", "https://signal.example.com"},
      {"wss://signal.example.com:443", "https://signal.example.com"},
      {"wss://Signal.Example.COM:8443", "https://signal.example.com:8443"},
      {"ws://localhost:8080", "http://localhost:8080"},
      {"ws://127.0.0.1", "http://127.0.0.1"},
      {"ws://[::1]:9000", "http://[::1]:9000"},
      {"  wss://signal.example.com\n", "https://signal.example.com"},
  };
  for (const auto& r : rows) {
    auto o = operator_login_origin(r.address);
    ASSERT_TRUE(o) << r.address << ": " << o.error().full_text();
    EXPECT_EQ(*o, r.origin) << r.address;
  }
}

TEST(OperatorOrigin, AddressErrorsPassUnchanged) {
  EXPECT_EQ(operator_login_origin("https://signal.example.com").error().text(),
            "외부 서버에는 wss:// 주소가 필요합니다.");
  EXPECT_EQ(operator_login_origin("wss://h/path").error().text(),
            "경로와 인증 정보가 없는 서버 주소를 입력하세요.");
  EXPECT_EQ(operator_login_origin("").error().text(), "서버 주소를 확인해 주세요.");
}

TEST(OperatorOrigin, FileNameIsHashOfOrigin) {
  // python3: hashlib.sha256(b"https://example.com").hexdigest()
  EXPECT_EQ(operator_login_file_name("https://example.com"),
            "operator-100680ad546ce6a577f42f52df33b4cfdca756859e664b8d7de329b150d09ce9.bin");
}

// ---- the Login record -----------------------------------------------------------------------

TEST(LoginRecord, ParsesRequiredAndOptionalKeys) {
  auto l = operator_parse_login(R"( {"expires":5,"name":"n","origin":"o","token":"t","extra":[1,{}]} )");
  ASSERT_TRUE(l) << l.error().full_text();
  EXPECT_EQ(l->token.view(), "t");
  EXPECT_EQ(l->origin, "o");
  EXPECT_EQ(l->name, "n");
  EXPECT_EQ(l->email, "");
  EXPECT_EQ(l->expires, 5u);
  auto max = operator_parse_login(R"({"token":"t","origin":"o","name":"n","expires":18446744073709551615})");
  ASSERT_TRUE(max);
  EXPECT_EQ(max->expires, 18446744073709551615ull);
}

TEST(LoginRecord, RefusesBadRecordsWithoutQuotingThem) {
  struct Row {
    const char* json;
    const char* names;  // a key the error must name, or "" when none
  } rows[] = {
      {R"({"origin":"o","name":"n","expires":1})", "token"},
      {R"({"token":"t","name":"n","expires":1})", "origin"},
      {R"({"token":"t","origin":"o","expires":1})", "name"},
      {R"({"token":"t","origin":"o","name":"n"})", "expires"},
      {R"({"token":"t","token":"u","origin":"o","name":"n","expires":1})", "token"},
      {R"({"token":"t","origin":"o","name":"n","expires":-1})", "expires"},
      {R"({"token":"t","origin":"o","name":"n","expires":1.5})", "expires"},
      {R"({"token":"t","origin":"o","name":"n","expires":"1"})", "expires"},
      {R"({"token":"t","origin":"o","name":"n","expires":18446744073709551616})", ""},
      {R"({"token":"secretsecret","origin":"o","name":"n","expires":1} x)", ""},
      {R"(["secretsecret"])", ""},
  };
  for (const auto& r : rows) {
    auto l = operator_parse_login(r.json);
    ASSERT_FALSE(l) << r.json;
    EXPECT_THAT(l.error().full_text(), HasSubstr(r.names)) << r.json;
    EXPECT_THAT(l.error().full_text(), Not(HasSubstr("secretsecret"))) << r.json;
  }
}

TEST(LoginRecord, SavedJsonIsCompactInFieldOrder) {
  Login l = make_login("https://example.com", 42);
  EXPECT_EQ(operator_login_json(l).view(),
            R"({"token":")" + kToken + R"(","origin":"https://example.com","name":"Agent \"A\"","email":"a@example.com","expires":42})");
  l.email.clear();
  EXPECT_EQ(operator_login_json(l).view(),
            R"({"token":")" + kToken + R"(","origin":"https://example.com","name":"Agent \"A\"","expires":42})");
  auto back = operator_parse_login(operator_login_json(l));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, l.name);
}

TEST(LoginRecord, UsableOnlyForSameOriginWellFormedTokenBeforeExpiry) {
  const std::string origin = "https://example.com";
  Login l = make_login(origin, kNow + 1);
  EXPECT_TRUE(login_usable(l, origin, kNow));
  EXPECT_FALSE(login_usable(l, origin, kNow + 1)) << "expiry equal to now";
  EXPECT_FALSE(login_usable(l, origin, std::nullopt)) << "clock before 1970";
  for (const char* other : {"https://example.com/", "https://EXAMPLE.com", "https://example.com:443",
                            "http://example.com"})
    EXPECT_FALSE(login_usable(l, other, kNow)) << other;
  for (std::string token : {kToken.substr(1), kToken + "0", std::string(64, 'A'), std::string(64, 'g')}) {
    l.token = SecretString(ByteView(token));
    EXPECT_FALSE(login_usable(l, origin, kNow)) << token.size();
  }
}

TEST(LoginText, LowerCasesAndTrims) {
  EXPECT_EQ(trim_and_lowercase("  Agent@Example.COM \t\n"), "agent@example.com");
  EXPECT_EQ(trim_and_lowercase("\u3000\u00A0ÄÖ@Δ.kr\u2029"), "äö@δ.kr");
  EXPECT_EQ(trim_and_lowercase("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(trim_and_lowercase("İ"), "i\u0307");
  EXPECT_EQ(trim_and_lowercase("Ａ"), "ａ");
  EXPECT_EQ(trim_and_lowercase(std::string("A\xFF" "B")), std::string("a\xFF" "b"));
}

// ---- saved sign-in --------------------------------------------------------------------------

class SavedLogin : public AccountEnv {};

TEST_F(SavedLogin, StoreLoadRemoveWithTokenGuard) {
  const std::string origin = "https://example.com";
  ASSERT_TRUE(operator_store_login(make_login(origin)));
  const auto file = profile_ / operator_login_file_name(origin);
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The file is the protected compact JSON, nothing else.
  auto plain = dpapi_protect(read_bytes(file), ProtectDirection::Unprotect);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->view(), operator_login_json(make_login(origin)).view());

  auto loaded = operator_load_login(origin, kClock);
  ASSERT_TRUE(loaded) << loaded.error().full_text();
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->token.view(), kToken);
  EXPECT_EQ((*loaded)->name, "Agent \"A\"");

  // Another origin reads another file.
  auto other = operator_load_login("https://other.example.com", kClock);
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);

  // A removal with another token leaves a newer sign-in in place.
  const std::string newer(64, 'f');
  ASSERT_TRUE(operator_remove_login(origin, newer));
  EXPECT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(operator_remove_login(origin, kToken));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(operator_remove_login(origin, kToken)) << "nothing to remove is success";
}

TEST_F(SavedLogin, ExpiredFileReadsAsNoneAndStays) {
  const std::string origin = "https://example.com";
  ASSERT_TRUE(operator_store_login(make_login(origin, kNow)));
  auto loaded = operator_load_login(origin, kClock);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(std::filesystem::exists(profile_ / operator_login_file_name(origin)));
}

TEST_F(SavedLogin, DamagedFileIsAnErrorAndStays) {
  const std::string origin = "https://example.com";
  std::filesystem::create_directories(profile_);
  const auto file = profile_ / operator_login_file_name(origin);
  write_bytes(file, std::string("not protected"));
  auto loaded = operator_load_login(origin, kClock);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), kProtectionErrorText);
  EXPECT_FALSE(operator_remove_login(origin, kToken));
  EXPECT_TRUE(std::filesystem::exists(file));

  // Protected but not a Login.
  auto sealed = dpapi_protect(std::string(R"({"token":")") + kToken + "\"}", ProtectDirection::Protect);
  ASSERT_TRUE(sealed);
  write_bytes(file, *sealed);
  loaded = operator_load_login(origin, kClock);
  ASSERT_FALSE(loaded);
  EXPECT_THAT(loaded.error().full_text(), HasSubstr("origin"));
  EXPECT_THAT(loaded.error().full_text(), Not(HasSubstr(kToken)));
}

// ---- the HTTP exchange ----------------------------------------------------------------------

class SignIn : public AccountEnv {};

TEST_F(SignIn, PostsTheFormAndReturnsTheLogin) {
  std::string origin;
  HttpResponder server([&](const HttpRequest&) { return HttpResponder::reply(200, login_reply(origin, kToken, kNow + 1, R"(,"role":"x")")); });
  origin = server.origin();
  auto login = operator_login_task(origin, "  Agent.Kim+1@Example.COM ", SecretString(ByteView("p@ss w&rd=ü")),
                                   {kClock});
  ASSERT_TRUE(login) << login.error().full_text();
  EXPECT_EQ(login->token.view(), kToken);
  EXPECT_EQ(login->origin, origin);
  EXPECT_EQ(login->name, "상담원 김");
  EXPECT_EQ(login->email, "agent.kim+1@example.com") << "the typed email, not the server's";
  EXPECT_EQ(login->expires, kNow + 1);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/auth/login");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].headers["user-agent"], "Tirnavelo");
  EXPECT_EQ(reqs[0].headers.count("cookie"), 0u);
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  EXPECT_EQ(reqs[0].body, "email=++Agent.Kim%2B1%40Example.COM+&password=p%40ss+w%26rd%3D%C3%BC");
}

TEST_F(SignIn, EveryStatusHasItsText) {
  struct Row {
    int status;
    std::string text;
  } rows[] = {
      {401, "등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요."},
      {404, "서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요."},
      {405, "서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요."},
      {429, "로그인 요청이 많습니다. 잠시 후 다시 시도하세요."},
      {201, "계정 요청을 처리할 수 없습니다 (HTTP 201)."},
      {204, "계정 요청을 처리할 수 없습니다 (HTTP 204)."},
      {400, "계정 요청을 처리할 수 없습니다 (HTTP 400)."},
      {403, "계정 요청을 처리할 수 없습니다 (HTTP 403)."},
      {500, "계정 요청을 처리할 수 없습니다 (HTTP 500)."},
      {503, "계정 요청을 처리할 수 없습니다 (HTTP 503)."},
  };
  for (const auto& r : rows) {
    HttpResponder server([&](const HttpRequest&) {
      return HttpResponder::reply(r.status, r.status == 204 ? "" : "{\"error\":\"x\"}");
    });
    auto login = operator_login_task(server.origin(), "a@b.c", SecretString(ByteView("pw")), {kClock});
    ASSERT_FALSE(login) << r.status;
    EXPECT_EQ(login.error().text(), r.text) << r.status;
  }
}

TEST_F(SignIn, RedirectsAreNotFollowed) {
  std::string origin;
  int code = 0;
  HttpResponder server([&](const HttpRequest& req) {
    if (req.target == "/elsewhere") return HttpResponder::reply(200, login_reply(origin));
    return HttpResponder::reply(code, "", "Location: /elsewhere\r\n");
  });
  origin = server.origin();
  for (int c : {302, 307}) {  // 307 would repeat the POST with the password
    code = c;
    auto login = operator_login_task(origin, "a@b.c", SecretString(ByteView("pw")), {kClock});
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().text(), "계정 요청을 처리할 수 없습니다 (HTTP " + std::to_string(c) + ").");
  }
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(SignIn, ReplyLimitIs4096Bytes) {
  std::string origin;
  std::size_t size = 4096;
  HttpResponder server([&](const HttpRequest&) {
    std::string body = login_reply(origin);
    body.append(size - body.size(), ' ');
    return HttpResponder::reply(200, body);
  });
  origin = server.origin();
  auto login = operator_login_task(origin, "a@b.c", SecretString(ByteView("pw")), {kClock});
  EXPECT_TRUE(login) << login.error().full_text();
  size = 4097;
  login = operator_login_task(origin, "a@b.c", SecretString(ByteView("pw")), {kClock});
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text(), "로그인 응답이 너무 큽니다.");
  size = 1 << 20;
  login = operator_login_task(origin, "a@b.c", SecretString(ByteView("pw")), {kClock});
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text(), "로그인 응답이 너무 큽니다.");
}

TEST_F(SignIn, RepliesThatAreNotAUsableLoginAreRefused) {
  std::string origin;
  std::string body;
  HttpResponder server([&](const HttpRequest&) { return HttpResponder::reply(200, body); });
  origin = server.origin();
  const std::string mismatch = "로그인 서버 주소 또는 세션 만료 시간을 확인하세요.";
  const std::string unreadable = "서버의 로그인 응답을 읽을 수 없습니다.";
  struct Row {
    std::string body;
    std::string text;
  } rows[] = {
      {login_reply(origin + "/"), mismatch},
      {login_reply("http://localhost:" + std::to_string(server.port())), mismatch},
      {login_reply(origin, kToken.substr(1)), mismatch},
      {login_reply(origin, kToken + "a"), mismatch},
      {login_reply(origin, std::string(64, 'F')), mismatch},
      {login_reply(origin, kToken, kNow), mismatch},
      {login_reply(origin, kToken, 1), mismatch},
      {"{\"token\":\"" + kToken + "\",\"token\":\"" + kToken + "\"}", unreadable},
      {"{\"token\":\"" + kToken + "\",", unreadable},
      {"", unreadable},
  };
  for (const auto& r : rows) {
    body = r.body;
    auto login = operator_login_task(origin, "a@b.c", SecretString(ByteView("pw")), {kClock});
    ASSERT_FALSE(login) << r.body;
    EXPECT_EQ(login.error().text(), r.text) << r.body;
    EXPECT_THAT(login.error().full_text(), Not(HasSubstr(kToken.substr(0, 16)))) << r.body;
  }
}

TEST_F(SignIn, UnreachableServer) {
  std::uint16_t port;
  { HttpResponder gone([](const HttpRequest&) { return std::string(); }); port = gone.port(); }
  auto login = operator_login_task("http://127.0.0.1:" + std::to_string(port), "a@b.c",
                                   SecretString(ByteView("pw")), {kClock});
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text(), "로그인 서버 연결 또는 인증서 확인 실패");
}

TEST_F(SignIn, OriginThatIsNotAUrlOrHasNoHost) {
  EXPECT_FALSE(operator_login_task("not a url", "a", SecretString(ByteView("pw"))));
  auto no_host = operator_login_task("localhost:8080", "a", SecretString(ByteView("pw")));
  ASSERT_FALSE(no_host);
  EXPECT_EQ(no_host.error().text(), "로그인 서버 주소 오류");
  auto no_port = operator_login_task("gopher://h", "a", SecretString(ByteView("pw")));
  ASSERT_FALSE(no_port);
  EXPECT_EQ(no_port.error().text(), "포트 오류");
}

class SignOut : public AccountEnv {};

TEST_F(SignOut, WithoutSavedSignInSendsNothing) {
  HttpResponder server([](const HttpRequest&) { return HttpResponder::reply(200, ""); });
  auto r = operator_logout_task(server.origin(), {kClock});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, "이 PC에 저장된 상담원 로그인이 없습니다.");
  // An expired one counts as none and stays.
  ASSERT_TRUE(operator_store_login(make_login(server.origin(), kNow - 1)));
  r = operator_logout_task(server.origin(), {kClock});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "이 PC에 저장된 상담원 로그인이 없습니다.");
  EXPECT_TRUE(std::filesystem::exists(profile_ / operator_login_file_name(server.origin())));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SignOut, PostsTheTokenAndRemovesTheFile) {
  HttpResponder server([](const HttpRequest&) { return HttpResponder::reply(200, "ignored"); });
  ASSERT_TRUE(operator_store_login(make_login(server.origin())));
  auto r = operator_logout_task(server.origin(), {kClock});
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(*r, "상담원 세션을 종료했습니다.");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/auth/logout");
  EXPECT_EQ(reqs[0].body, "token=" + kToken);
  EXPECT_FALSE(std::filesystem::exists(profile_ / operator_login_file_name(server.origin())));
}

TEST_F(SignOut, ServerRefusalOrAbsenceStillRemovesTheFile) {
  HttpResponder server([](const HttpRequest&) { return HttpResponder::reply(500, ""); });
  ASSERT_TRUE(operator_store_login(make_login(server.origin())));
  auto r = operator_logout_task(server.origin(), {kClock});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "PC의 로그인은 지웠습니다. 서버에서 세션 종료를 확인할 수 없습니다.");
  EXPECT_EQ(r.error().causes().front(), "계정 요청을 처리할 수 없습니다 (HTTP 500).");
  EXPECT_FALSE(std::filesystem::exists(profile_ / operator_login_file_name(server.origin())));

  std::string gone_origin;
  { HttpResponder gone([](const HttpRequest&) { return std::string(); }); gone_origin = gone.origin(); }
  ASSERT_TRUE(operator_store_login(make_login(gone_origin)));
  r = operator_logout_task(gone_origin, {kClock});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "PC의 로그인은 지웠습니다. 서버에서 세션 종료를 확인할 수 없습니다.");
  EXPECT_FALSE(std::filesystem::exists(profile_ / operator_login_file_name(gone_origin)));
}

}  // namespace
}  // namespace tir

namespace tir {
namespace {

class SignInTls : public testing::AccountEnv {
 protected:
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    AccountEnv::TearDown();
  }
  void trust(const std::string& cert_pem) {
    write_bytes(root_ / "ca.pem", cert_pem);
    ::setenv("SSL_CERT_FILE", (root_ / "ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (root_ / "no-such-dir").c_str(), 1);
  }
};

TEST_F(SignInTls, TrustsTheCertificateFileOfTheEnvironment) {
  auto cert = testing::make_test_certificate("IP:127.0.0.1");
  std::string origin;
  testing::HttpResponder server(
      [&](const testing::HttpRequest&) {
        return testing::HttpResponder::reply(200, login_reply(origin));
      },
      cert.cert_pem, cert.key_pem);
  origin = server.origin();
  ASSERT_EQ(origin.rfind("https://", 0), 0u);
  trust(cert.cert_pem);
  auto login = operator_login_task(origin, "a@b.c", SecretString(ByteView("pw")), {kClock});
  ASSERT_TRUE(login) << login.error().full_text();
  EXPECT_EQ(login->origin, origin);
}

TEST_F(SignInTls, RefusesUntrustedOrMisnamedCertificates) {
  auto cert = testing::make_test_certificate("DNS:signal.example.com");
  testing::HttpResponder server([](const testing::HttpRequest&) { return testing::HttpResponder::reply(200, ""); },
                                cert.cert_pem, cert.key_pem);
  // Trusted, but issued for another name.
  trust(cert.cert_pem);
  auto login = operator_login_task(server.origin(), "a@b.c", SecretString(ByteView("pw")), {kClock});
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text(), "로그인 서버 연결 또는 인증서 확인 실패");
  // Right name, but not trusted.
  auto other = testing::make_test_certificate("IP:127.0.0.1");
  testing::HttpResponder untrusted([](const testing::HttpRequest&) { return testing::HttpResponder::reply(200, ""); },
                                   other.cert_pem, other.key_pem);
  login = operator_login_task(untrusted.origin(), "a@b.c", SecretString(ByteView("pw")), {kClock});
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().text(), "로그인 서버 연결 또는 인증서 확인 실패");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(untrusted.requests().empty());
}

}  // namespace
}  // namespace tir
