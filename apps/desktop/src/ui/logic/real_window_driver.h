// The program's window driver: the profile, the registry and the key derivation of the profile
// subsystem, sessions and account jobs on the interactive runtime.
#pragma once

#include <functional>
#include <memory>

#include "base/runtime.h"
#include "base/watch.h"
#include "call/control_state.h"
#include "signaling/viewer_bridge.h"
#include "ui/logic/window_driver.h"
#include "ui/logic/window_jobs.h"

namespace tir {

// What an agent session's viewer hands the session side: the sending end of the viewer's start
// channel (every session of the window session feeds it; the viewer ends once it is dropped) and
// the customer's monitor list the call publishes for the viewer.
struct AgentViewerLink {
  std::shared_ptr<ViewerEventSender> events;
  std::optional<WatchSender<std::optional<DisplayList>>> display_list;
};

struct RealDriverSetup {
  Runtime* runtime = nullptr;
  // Queues a call on the GUI thread.
  GuiPost post;
  // The runner of one window session with the session's viewer link (empty: none). The top level
  // supplies it, since it builds the call state with the program's platform; the link's monitor
  // list goes into the call's environment.
  std::function<SessionRunner(AgentViewerLink viewer)> make_runner;
  // Starts the agent's viewer for a new session (title label, command sender, view reader, stop
  // setter); the link it returns goes to every session of that window session. Empty: no viewer.
  // The support viewer's starter (ui/viewer/support_viewer_start.h) is the program's.
  std::function<AgentViewerLink(SessionStart& start)> start_viewer;
  // The installed host executable (its marker after a stopped password-access session).
  bool installed_host = false;
};

class RealWindowDriver final : public WindowDriver {
 public:
  explicit RealWindowDriver(RealDriverSetup setup);
  ~RealWindowDriver() override;

  Result<std::optional<Login>> load_login(const std::string& origin) override;
  Status store_login(const Login& login) override;
  Result<std::unique_ptr<HeldLock>> take_listener_lock() override;
  Result<Device> device_store(const DeviceUpdate& update) override;
  Result<bool> host_enrolled(const std::string& server, const Device& device) override;
  Status save_enrollment(const std::string& server, const Device* device) override;
  Result<Password> new_verifier(ByteView password) override;
  std::optional<std::string> read_offline_code(const std::string& pc_id) override;
  Status write_offline_code(const std::string& pc_id, const std::string& code) override;
  Result<std::vector<Contact>> load_contacts() override;
  Result<std::optional<Password>> open_saved_password(const Contact& contact) override;

  void spawn_session(SessionStart start) override;
  void spawn_account_job(std::function<JobResult()> work, OneshotSender<JobResult> slot,
                         std::function<void()> announce) override;
  Result<Login> sign_in(std::string origin, std::string email, SecretString password) override;
  Result<std::string> sign_out(std::string origin) override;
  Status start_support_window() override;
  std::optional<std::string> computer_name() override;

 private:
  RealDriverSetup setup_;
  TaskSet tasks_;
};

// "phone.bin": a compact JSON array of the PC ID and the code.
std::string offline_code_json(std::string_view pc_id, std::string_view code);
// The code "phone.bin" holds for `pc_id`: its first text equals the PC ID and its second is
// exactly 8 ASCII digits.
std::optional<std::string> offline_code_from_json(std::string_view text, std::string_view pc_id);

}  // namespace tir
