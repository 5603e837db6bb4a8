// The window's session task: runs one session after another for a window (the driver restarts
// it by the rules below) and writes the outcome into the window's view: a reconnect notice while
// it waits, and a final record with `ended` set when it is over.
//
// Restarts: a customer session and a session with password access are always restarted, after
// 5, 10, 20, 40, 60, 60 … seconds. An agent session that lost its connection rejoins the customer
// PC by its PC ID after 3 s, within 40 s of the first loss; a refused rejoin, a session without a
// known PC ID and an agent whose sign-in is unavailable end the task.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/secret.h"
#include "base/stop_signal.h"
#include "base/task.h"
#include "base/watch.h"
#include "profile/device.h"
#include "profile/password.h"
#include "signaling/call_event.h"
#include "signaling/session_control.h"
#include "signaling/session_view.h"

namespace tir {

inline constexpr std::string_view kReconnectSuffix = "초 후 다시 연결합니다.";
inline constexpr std::string_view kServerDroppedText = "서버 연결이 끊겼습니다.";
inline constexpr std::string_view kSupportEndedText = "지원이 종료되었습니다.";
inline constexpr std::chrono::seconds kFirstRetryDelay{5};
inline constexpr std::chrono::seconds kLongestRetryDelay{60};
inline constexpr std::chrono::seconds kRejoinDelay{3};
inline constexpr std::chrono::seconds kRejoinWindow{40};

// What the window hands a session (the template the task copies for every attempt).
struct ConnectRequest {
  // The normalised access code or PC ID (agent); replaced by the PC ID on a rejoin.
  std::string target;
  // The validated server address in its normalised form.
  std::string server;
  // Agent: the typed device password (wiped on release).
  SecretBytes password;
  // Customer: this PC's identity and password verifier as loaded from the profile.
  std::optional<Device> device;
  std::shared_ptr<SharedFlag> shared_flag = std::make_shared<SharedFlag>();
  bool customer = false;
  // Agent: the verifier saved for the target PC.
  std::optional<Password> saved_password;
  // Agent: store the typed password after a successful connection.
  bool save_password = false;

  ConnectRequest clone() const;
};

// Runs one session to its end with a copy of the request; the command receiver is lent.
using SessionRunner = std::function<Task<Status>(ConnectRequest request, StopSignal::Receiver stop,
                                                 WatchSender<SessionView> view, Sender<CallEvent> commands,
                                                 Receiver<CallEvent>& command_rx)>;

struct SessionTaskIo {
  SessionRunner run_session;
  Clock* clock = &SystemClock::instance();
  // The installed host's marker after a password-access session the user stopped; empty: this
  // is not the installed host executable.
  std::function<Status()> mark_desktop_started;
  // The number of local-dialog guards the window holds open: while one is, each new session is
  // told first that a dialog of this PC is open.
  std::shared_ptr<std::atomic<int>> open_dialogs;
};

// The reconnect notice: "<text> <seconds>초 후 다시 연결합니다.".
std::string reconnect_notice(std::string_view text, std::chrono::seconds delay);

// `ui_session_task`.
Task<void> ui_session_task(ConnectRequest request, bool password_access, StopSignal::Receiver stop,
                           WatchSender<SessionView> view, Sender<CallEvent> commands,
                           Receiver<CallEvent> command_rx, SessionTaskIo io);

// A customer session whose current view has no participants.
bool customer_view_empty(const WatchReceiver<SessionView>& view, bool customer);

}  // namespace tir
