// The agent's sign-in: the Login record, the saved sign-in file of one sign-in origin, the
// sign-in origin of a signaling address, and sign-in and sign-out over HTTP(S).
//
// The two tasks are synchronous and block for one HTTP exchange: run them on the blocking pool.
// Tokens and passwords never appear in an error text or any output, and every buffer that held
// one is wiped before release.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "base/secret.h"

namespace tir {

inline constexpr std::string_view kLoginPath = "/v1/auth/login";
inline constexpr std::string_view kLogoutPath = "/v1/auth/logout";
inline constexpr std::size_t kLoginReplyLimit = 4096;

inline constexpr std::string_view kBadLoginOriginText = "잘못된 로그인 서버 주소입니다.";
inline constexpr std::string_view kLoginUnreachableText = "로그인 서버와 통신할 수 없습니다.";
inline constexpr std::string_view kLoginTimeoutSetupText = "로그인 통신 시간 설정 실패";
inline constexpr std::string_view kLoginHostErrorText = "로그인 서버 주소 오류";
inline constexpr std::string_view kLoginPortErrorText = "포트 오류";
inline constexpr std::string_view kLoginPolicyText = "로그인 통신 정책 설정 실패";
inline constexpr std::string_view kLoginConnectText = "로그인 서버 연결 또는 인증서 확인 실패";
inline constexpr std::string_view kLoginStatusUnknownText = "로그인 서버의 응답 상태를 확인할 수 없습니다.";
inline constexpr std::string_view kLoginReadText = "로그인 응답을 읽을 수 없습니다.";
inline constexpr std::string_view kLoginTooLargeText = "로그인 응답이 너무 큽니다.";
inline constexpr std::string_view kLogin401Text =
    "등록한 이메일과 비밀번호를 확인하세요. 여러 번 실패했다면 5분 후에 다시 시도하세요.";
inline constexpr std::string_view kLogin404Text =
    "서버에서 앱 로그인을 지원하지 않습니다. 서버 주소와 버전을 확인하세요.";
inline constexpr std::string_view kLogin429Text = "로그인 요청이 많습니다. 잠시 후 다시 시도하세요.";
inline constexpr std::string_view kLoginReplyUnreadableText = "서버의 로그인 응답을 읽을 수 없습니다.";
inline constexpr std::string_view kLoginReplyMismatchText =
    "로그인 서버 주소 또는 세션 만료 시간을 확인하세요.";
inline constexpr std::string_view kNoSavedLoginText = "이 PC에 저장된 상담원 로그인이 없습니다.";
inline constexpr std::string_view kLoggedOutText = "상담원 세션을 종료했습니다.";
inline constexpr std::string_view kLogoutServerUnconfirmedText =
    "PC의 로그인은 지웠습니다. 서버에서 세션 종료를 확인할 수 없습니다.";

// The agent's signed-in session. Move-only; the token is wiped on release (drop_login).
struct Login {
  SecretString token;    // 64 lowercase hex digits when usable
  std::string origin;    // the sign-in origin that issued it
  std::string name;
  std::string email;     // may be empty
  std::uint64_t expires = 0;  // Unix time in milliseconds

  Login clone() const;
};

// The current time as Unix milliseconds (rounded down); none before 1970.
using UnixClock = std::function<std::optional<std::uint64_t>()>;
std::optional<std::uint64_t> unix_now_ms();

// What the HTTP exchange may be given besides its inputs (tests use a manual clock).
struct OperatorHttpOptions {
  UnixClock clock;  // empty: unix_now_ms
};

// The "error text" of an HTTP status other than 200.
std::string operator_status_text(long status);

// Reads a Login: one JSON object; token, origin, name, expires required (an error names the
// key), email optional, keys only once, other keys ignored, expires an integer 0 .. 2^64-1.
Result<Login> operator_parse_login(ByteView json);
// The compact JSON text of the saved file: token, origin, name, email (left out when empty),
// expires.
SecretString operator_login_json(const Login& login);

// True when origin equals the record's byte for byte, the token is 64 lowercase hex digits and
// `now_ms` is earlier than expires (no time: never usable).
bool login_usable(const Login& login, std::string_view origin, std::optional<std::uint64_t> now_ms);

// The sign-in origin of a signaling address: "https" for wss, "http" for ws; scheme "://" host,
// ":" port only when not the default. The address's own errors come back unchanged.
Result<std::string> operator_login_origin(std::string_view signaling_address);

// "operator-" + SHA-256 hex of the origin + ".bin".
std::string operator_login_file_name(std::string_view origin);

// Under the profile lock: the saved sign-in of the origin when usable; none when missing or not
// usable (the file stays). Unreadable, unprotectable or invalid: that error.
Result<std::optional<Login>> operator_load_login(std::string_view origin, const UnixClock& clock = {});

// Under the profile lock: deletes the saved sign-in of the origin when its token is `token`
// (a newer sign-in written meanwhile survives). Missing file: success.
Status operator_remove_login(std::string_view origin, ByteView token);

// The window's writer: under the profile lock, the compact JSON protected in user scope replaces
// "operator-<sha256(origin)>.bin" of login.origin.
Status operator_store_login(const Login& login);

// One POST of a form body to `origin_url` + `path`: reply body of a 200 answer (at most 4096
// bytes), or the error of the transport or of the status.
Result<SecretBytes> operator_post_form(std::string_view origin_url, std::string_view path,
                                       ByteView body);

// Signs in: POST email and password to /v1/auth/login; the reply must be a Login usable for
// `origin`. The returned email is the given one, trimmed and in lower case. The password is
// wiped when the task's inputs are released. Stores nothing.
Result<Login> operator_login_task(std::string origin, std::string email, SecretString password,
                                  const OperatorHttpOptions& options = {});

// Signs out: loads the saved sign-in (none: kNoSavedLoginText as a result), POSTs its token to
// /v1/auth/logout and removes the file whatever the server answered.
Result<std::string> operator_logout_task(std::string origin, const OperatorHttpOptions& options = {});

// White space (Unicode White_Space) removed at both ends, then the Unicode lower-case mapping.
std::string trim_and_lowercase(std::string_view text);

}  // namespace tir
