// The session loop: the one task that drives a running session. It waits on nine sources at
// once and runs exactly one step of session control per wake-up, keeps the signaling connection
// alive (heartbeats, the installed host's console check), applies the 60-second first-frame rule
// and the 4-hour limit, and publishes the status rows. Between steps it reads the call only
// through the call's snapshot; what its rules decide goes back to the call as steps.
//
// Sends from the loop never wait: a full or closed outgoing queue ends the session instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/stop_signal.h"
#include "base/clock.h"
#include "base/interval.h"
#include "base/notify.h"
#include "base/queue.h"
#include "base/task.h"
#include "signaling/call_event.h"
#include "signaling/session_control.h"
#include "signaling/session_view.h"
#include "signaling/signal_queue.h"
#include "signaling/ws_client.h"

namespace tir {

inline constexpr std::chrono::milliseconds kMediaTick{10};
inline constexpr std::chrono::milliseconds kHousekeepingTick{180};
inline constexpr std::chrono::seconds kConsoleCheckTick{15};
inline constexpr std::chrono::hours kSessionLimit{4};
inline constexpr std::uint64_t kSilenceLostSeconds = 40;
inline constexpr std::uint64_t kSilenceDegradedSeconds = 30;
inline constexpr std::uint64_t kHeartbeatAfterSeconds = 20;
inline constexpr std::uint64_t kHeartbeatRepeatSeconds = 10;
inline constexpr std::uint64_t kConsoleAliveLimitSeconds = 44;  // more than this: lost
inline constexpr std::uint64_t kFirstFrameSeconds = 60;

inline constexpr std::string_view kFirstFrameRejectedText =
    "60초 안에 화면이 연결되지 않아 해당 요청을 종료했습니다.";
inline constexpr std::string_view kNoFirstFrameText = "첫 화면을 60초 안에 받지 못했습니다. 다시 접속하세요.";

// Heartbeat bookkeeping of one connection.
struct LivenessState {
  std::optional<Clock::TimePoint> last_heard;      // base from which silence is measured
  std::optional<Clock::TimePoint> heartbeat_sent;  // when the outstanding heartbeat went out
  std::uint64_t heartbeat_n = 0;                   // number of the last heartbeat sent
  bool joined = false;                             // "joined" has been seen
};

// What the reader of the connection (`ws_reader_task`) hands the loop: every message, then one
// WsClosed or WsFailed.
using ServerInbox = Receiver<WsEvent>;

// Everything the loop works with; the driver owns all of it and keeps it alive while the loop runs.
struct SessionLoopInputs {
  SessionControl* call = nullptr;
  // Agent side: the viewer status watch, which the loop keeps in step with control; null on the
  // host side.
  WatchSender<ViewerStatus>* viewer_status = nullptr;
  // The host's password flag: the 4-hour limit does not apply.
  bool no_limit = false;
  // The launch role is host.
  bool host = false;
  // Present only for the installed host's desktop session: arms the console check.
  std::optional<SignalSender> console_check;
  StopSignal::Receiver* stop = nullptr;
  JoinHandle<void>* writer = nullptr;
  // Set when the loop has taken the writer's result (the writer has ended).
  bool writer_joined = false;
  Clock::TimePoint session_limit{};
  Interval* console_tick = nullptr;
  Notify file_wake;
  Interval* housekeeping = nullptr;
  ServerInbox* server = nullptr;
  Receiver<CallEvent>* events = nullptr;
  Interval* media_tick = nullptr;
  Clock::TimePoint console_alive{};
  LivenessState liveness;
  // The loop's own sender of the outgoing queue (heartbeats, first-frame rejections).
  SignalSender signals;
  std::optional<StatusPublisher>* status = nullptr;
  Clock* clock = nullptr;
};

// `signaling_session_loop`: success on a stop, the 4-hour limit, an orderly close by the server
// (any close code but 1001, 1011, 1012 and 1013, or none) and an event step that ends the session;
// NetworkLost for a lost connection; otherwise the error of a step or rule.
Task<Status> signaling_session_loop(SessionLoopInputs& in);

}  // namespace tir
