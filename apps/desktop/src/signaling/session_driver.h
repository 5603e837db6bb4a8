// The session driver: runs one session from its launch record to its end. It builds the WebSocket
// request (path, query, authorization), connects within 12 seconds, maps the server's refusals to
// the user's texts, starts the outgoing queue's writer, creates and fills the call state, runs the
// session loop and closes the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "profile/enrollment.h"
#include "base/stop_signal.h"
#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/secret.h"
#include "base/task.h"
#include "signaling/call_event.h"
#include "profile/device.h"
#include "profile/password.h"
#include "signaling/session_control.h"
#include "signaling/session_view.h"
#include "signaling/viewer_bridge.h"

namespace tir {

inline constexpr std::chrono::seconds kConnectLimit{12};
inline constexpr std::chrono::seconds kWriterDrainLimit{2};

inline constexpr std::string_view kBadTargetText = "8자리 접속 코드 또는 PC ID를 입력하세요.";
inline constexpr std::string_view kSignInFirstText = "상담원 앱에서 먼저 로그인하세요.";
inline constexpr std::string_view kConnectTimeoutText = "서버 응답 시간이 초과되었습니다.";
inline constexpr std::string_view kRefused403Text =
    "대상 PC가 오프라인이거나 코드가 만료되었거나 상담원이 이미 3명입니다.";
inline constexpr std::string_view kConnectFailedText =
    "연결 서버에 접속할 수 없습니다. 서버 설정과 실행 여부를 확인하세요.";
inline constexpr std::string_view kDefaultComputerName = "고객 PC";
inline constexpr std::string_view kSessionEndLine = "지원 종료\n";

enum class SessionRole { Host, Join };

// What a caller asks a session for.
struct SessionLaunch {
  // The access code or PC ID to join (join only).
  std::string target;
  // The signaling server address as the caller has it.
  std::string server;
  // The device password typed for this connection; non-empty asks for password authentication.
  SecretBytes password;
  // The installed host's own session: the boot-host path, its credential and verifier.
  std::optional<Enrollment> enrollment;
  // This PC's identity on the host side.
  std::optional<Device> device;
  // Handed to session control (file copy and paste consults it).
  std::shared_ptr<SharedFlag> shared_flag = std::make_shared<SharedFlag>();
  SessionRole role = SessionRole::Host;
  // Session control serves its test monitors.
  bool fixture = false;
  // A stored device password for the target PC (join side).
  std::optional<Password> saved_password;
  // Store the typed password with the contact after a successful password connection.
  bool remember_password = false;
};

// What the driver is given besides the caller's inputs: the program passes the defaults, tests
// their own clock, call state and output.
struct SessionEnv {
  // `call_state_new` of session control.
  CallStateFactory call_state_new;
  // The runtime's blocking pool (profile access, the viewer's start message).
  BlockingPool* blocking = nullptr;
  Clock* clock = &SystemClock::instance();
  // The clock of the writer's 10-second send deadline; null: `clock`. (Tests that move `clock`
  // by hand keep real time here, so a jump never overtakes a send that is under way.)
  Clock* write_clock = nullptr;
  // The computer name sent as "name" (an empty one is sent empty); none or invalid UTF-8 gives
  // "고객 PC".
  std::function<std::optional<std::string>()> computer_name;
  // Where "지원 종료" goes (standard output when empty; a write error is ignored).
  std::function<void(std::string_view)> write_stdout;
};

// The path and query of the WebSocket request and the authorization header value, as the
// driver's preparation builds them (exposed for tests).
struct SessionRequest {
  std::string target;         // "/v1/host?name=…"
  SecretString authorization;  // "Bearer …" or empty
  bool host_password = false;  // the host's password flag (no session limit)
};

// `signaling_run_session`. Takes ownership of the launch record, the stop receiver, the status
// publisher and the command sender; the command receiver and the viewer event sender are lent and
// used only while the driver runs (viewer may be null).
Task<Status> signaling_run_session(SessionLaunch launch, StopSignal::Receiver stop,
                                   std::optional<StatusPublisher> publisher, Sender<CallEvent> commands,
                                   Receiver<CallEvent>& command_rx, const ViewerEventSender* viewer,
                                   SessionEnv env);

// A join target: exactly 8 ASCII digits, or a PC ID.
bool is_join_target(std::string_view target) noexcept;

}  // namespace tir
