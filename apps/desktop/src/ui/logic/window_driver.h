// The world outside the main window as its session logic sees it: the profile, the registry and
// the key derivation (called only from window jobs, on the blocking pool), and the starts of
// sessions, viewers, sign-in jobs and second windows (GUI thread). The program passes the real
// one (real_window_driver.h); logic tests a fake.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/oneshot.h"
#include "base/queue.h"
#include "base/secret.h"
#include "base/stop_signal.h"
#include "base/watch.h"
#include "profile/contacts.h"
#include "profile/device.h"
#include "profile/operator.h"
#include "profile/password.h"
#include "signaling/call_event.h"
#include "signaling/session_view.h"
#include "ui/logic/session_task.h"

namespace tir {

// A held file lock ("listener.lock"); releasing the object releases the lock.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// What a sign-in or sign-out job hands back.
using JobResult = std::variant<Login, std::string, Error>;

// Everything a new session needs, as the window hands it over.
struct SessionStart {
  ConnectRequest request;
  bool password_access = false;
  std::optional<StopSignal::Receiver> stop;  // always present
  WatchSender<SessionView> view;
  Sender<CallEvent> commands;
  Receiver<CallEvent> command_rx;
  std::shared_ptr<std::atomic<int>> open_dialogs;
  // Agent only: the viewer is started with the title label, its own view reader and a setter of
  // the session's stop signal (closing the viewer ends the session).
  bool viewer = false;
  std::string title_label;
  std::optional<StopSignal::Setter> viewer_stop;
  WatchReceiver<SessionView> viewer_view;
};

class WindowDriver {
 public:
  virtual ~WindowDriver() = default;

  // ---- window jobs only (blocking) ----
  virtual Result<std::optional<Login>> load_login(const std::string& origin) = 0;
  virtual Status store_login(const Login& login) = 0;
  virtual Result<std::unique_ptr<HeldLock>> take_listener_lock() = 0;
  virtual Result<Device> device_store(const DeviceUpdate& update) = 0;
  virtual Result<bool> host_enrolled(const std::string& server, const Device& device) = 0;
  // Writes the enrollment for `server` with `device`, or removes it (null). Does nothing outside
  // the installed host.
  virtual Status save_enrollment(const std::string& server, const Device* device) = 0;
  // A new verifier: 16 random salt bytes, then PBKDF2 over the password.
  virtual Result<Password> new_verifier(ByteView password) = 0;
  // "phone.bin": the code kept for this PC ID, when the file holds one.
  virtual std::optional<std::string> read_offline_code(const std::string& pc_id) = 0;
  virtual Status write_offline_code(const std::string& pc_id, const std::string& code) = 0;
  virtual Result<std::vector<Contact>> load_contacts() = 0;
  virtual Result<std::optional<Password>> open_saved_password(const Contact& contact) = 0;

  // ---- GUI thread ----
  // Spawns the session task (and on the agent side the viewer) on the interactive runtime.
  virtual void spawn_session(SessionStart start) = 0;
  // Runs `work` on the blocking pool from a runtime task, puts its result into `slot` and, when
  // the window still takes it, calls `announce` on the GUI thread.
  virtual void spawn_account_job(std::function<JobResult()> work, OneshotSender<JobResult> slot,
                                 std::function<void()> announce) = 0;
  // The sign-in and sign-out requests themselves (inside account jobs).
  virtual Result<Login> sign_in(std::string origin, std::string email, SecretString password) = 0;
  virtual Result<std::string> sign_out(std::string origin) = 0;
  // Starts this executable again with "--support".
  virtual Status start_support_window() = 0;
  // The computer name shown on page 0 (none: not valid text or missing).
  virtual std::optional<std::string> computer_name() = 0;
};

}  // namespace tir
