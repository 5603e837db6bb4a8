// The state of one running call, on both sides (customer PC: the host; agent PC: the viewer),
// and of each remote party with its peer link. Only the session's task touches it, one step at a
// time, so nothing in it is locked; background tasks get clones of the handles they need and
// report back through the call event queue or the outgoing signal queue.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/blocking_pool.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/notify.h"
#include "base/oneshot.h"
#include "base/queue.h"
#include "base/strand_check.h"
#include "base/task.h"
#include "base/watch.h"
#include "signaling/call_event.h"
#include "call/control_state.h"
#include "call/host_media.h"
#include "platform/monitor.h"
#include "call/peer_link.h"
#include "platform/platform_set.h"
#include "profile/history.h"
#include "profile/password.h"
#include "profile/quality_mode.h"
#include "rtc/message_channel.h"
#include "rtc/video.h"
#include "signaling/session_control.h"
#include "signaling/session_view.h"
#include "signaling/signal_queue.h"

namespace tir {

class ProfileJobs;
class ClipboardServices;

// The customer PC's identity as the agent PC learns it: PC ID (or "고정 ID 미제공") and name.
struct HostIdentity {
  std::string pc_id;
  std::string name;
  friend bool operator==(const HostIdentity&, const HostIdentity&) = default;
};

// The console session's screen through the desktop service: the console capture task with its
// input queue (provided by the desktop-service client).
class ConsoleSource {
 public:
  virtual ~ConsoleSource() = default;
  // Queues a release of held input ({"type":"up"}); false when the input queue is closed.
  virtual bool release_held_input() = 0;
  // The single console monitor entry of the latest frame.
  virtual Monitor console_monitor() const = 0;

  // Added for the console input route of the control half (defaults: no console screen, closed
  // queue).
  // The console screen as the capture task last published it (read under its lock).
  struct Screen {
    bool active = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t generation = 0;
  };
  virtual Screen screen() const { return {}; }
  // Puts one agent input message on the console input queue; the reader completes `ack` once it
  // has handled it. False when the queue is closed.
  virtual bool push_input(nlohmann::json /*message*/, std::uint64_t /*generation*/,
                          OneshotSender<std::monostate> /*ack*/) {
    return false;
  }
  // The console capture has ended (the media step then ends the call as a lost connection).
  virtual bool capture_ended() const { return false; }
  // Calls `use` with the latest console picture (width × height pixels of 32 bits, blue in the
  // lowest byte) under the frame lock; nothing happens while there is none.
  virtual void with_latest_frame(
      const std::function<void(std::span<const std::uint32_t>, std::int32_t width, std::int32_t height)>& /*use*/)
      const {}
};

// Connects to the desktop service (pipe, service check, first exchange, capture task).
using ConsoleConnector = std::function<Task<Result<std::shared_ptr<ConsoleSource>>>()>;

// The profile operations session control uses; the program passes the profile's, tests doubles.
struct ProfilePort {
  std::function<Status(const HistorySource&, std::string_view event)> append_history;
  std::function<Status(std::string_view server, std::string_view pc_id, std::string_view name,
                       const Password* key)>
      record_contact;
  std::function<PeerLabel(std::string_view session, std::string_view server, std::string_view pc_id,
                          std::string_view computer)>
      contact_label;
  std::function<Status(std::string_view server, std::string_view pc_id, QualityMode mode)> set_contact_quality;

  // The profile subsystem's own operations.
  static ProfilePort real();
};

// Where the console status lines and command errors go.
struct ConsoleOutput {
  std::function<void(std::string_view)> out;  // standard output (a whole line with its line feed)
  std::function<void(std::string_view)> err;  // standard error

  static ConsoleOutput standard();
};

// What the file services get of the call they serve.
struct FileServicesContext {
  Clock* clock = nullptr;
  BlockingPool* blocking = nullptr;
  std::optional<Executor> executor;  // the session's strand
  std::optional<Notify> wake;        // the file step's wake-up
  ConsoleOutput console;
};

// What session control needs besides what the driver hands over in CallStateInit.
struct CallEnv {
  // The platform objects the program built for the session (clock and random source always; on
  // the customer PC also the display lister and the input injector).
  PlatformSet platform;
  BlockingPool* blocking = nullptr;  // required
  // Builds peer links; none: links over rtc/.
  std::shared_ptr<PeerLinkFactory> links;
  // The desktop service (console-bound customer).
  ConsoleConnector connect_console;
  ProfilePort profile = ProfilePort::real();
  ConsoleOutput console = ConsoleOutput::standard();
  // The value of TIR_RELAY_ONLY ("1" counts); none: read from the environment.
  std::optional<std::string> relay_only;
  // Installed-host executable test; none: the process's own.
  std::function<bool()> is_installed_host;
  // Marks the desktop session as started (installed host); none: the enrollment module's.
  std::function<Status()> mark_desktop_started;
  // Agent side: where the customer's monitor list is published (the viewer subscribes to it);
  // none: a watch of the call's own.
  std::optional<WatchSender<std::optional<DisplayList>>> display_list;
  // Agent side: the code or PC ID typed to join.
  std::string target;
  // Builds the call's file services; none: the stand-in that refuses transfers.
  std::function<std::shared_ptr<FileServices>(FileServicesContext)> file_services;
  // Builds the clipboard half of the file services (on the platform set's clipboard); none: the
  // stand-in that never reads or writes the clipboard.
  std::function<std::shared_ptr<ClipboardServices>(const FileServicesContext&)> clipboard_services;
};

struct Participant {
  std::string peer_id;
  std::shared_ptr<PeerLink> peer;
  // Tells this link of the peer from the ones before it (description results carry it).
  std::uint64_t link_serial = 0;
  std::shared_ptr<MessageChannel> control_channel;          // "input-v1"
  std::shared_ptr<MessageChannel> files_channel;            // "files-v1"
  std::shared_ptr<MessageChannel> clipboard_files_channel;  // "clipboard-files-v1"
  // Customer side: the monitor this agent views and the frames sent to it on that monitor.
  std::string monitor;
  std::optional<std::uint32_t> first_frame;
  std::optional<std::uint32_t> last_frame;
  bool hidden = false;
  bool refresh = true;
  bool picture_ready = true;
  std::optional<QualityMode> quality = QualityMode::Auto;
  // Customer side: a first frame went out to this agent (read by the first-picture rule).
  bool first_frame_sent = false;
  // The participant's copy of the paused flag, shared with its file transfers and viewer.
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  bool clipboard_files_requested = false;
  // Customer side: the media step's own items for this viewer.
  ViewerMedia media;
  ParticipantControl control;
};

// An outstanding password challenge of one agent.
struct PasswordChallenge {
  std::string name;
  std::string proof_message;
  Clock::TimePoint issued{};
};

// A join request waiting for the customer's decision.
struct JoinRequest {
  // The cleaned display name.
  std::string name;
  // The end of the server's wait for the decision (none when the request named no wait).
  std::optional<Clock::TimePoint> deadline;
};

// One remote party of the call: on the customer PC an agent, on an agent PC the customer PC. The
// record lives from the first message about the peer until the peer is removed, and moves
// pending (a join request or a password challenge waits) -> admitted (the customer approved the
// agent; on an agent PC, the server reported the customer ready) -> linked (a peer link exists;
// the link can be dropped and built again while the record stays).
struct RemotePeer {
  // What only the customer PC keeps about an agent.
  struct AgentPart {
    std::optional<JoinRequest> request;
    std::optional<PasswordChallenge> challenge;
    // Admitted, under the display name the customer approved.
    std::optional<std::string> admitted_name;
    // Admitted by a correct device-password proof: control on request without a question.
    bool password_proven = false;
    // Its "request-control" waits for the customer's answer in the window.
    bool control_request_queued = false;
    // The link was built without relay servers and has not connected yet.
    bool direct_only = false;
    // The next description sent to the agent carries "relayRetry" (its link was rebuilt).
    bool relay_retry = false;
    // When the link was last built again after breaking (the recovery of the link watch).
    std::optional<Clock::TimePoint> ice_restart_at;
  };
  // What only an agent PC keeps about the customer.
  struct CustomerPart {
    // The customer's offer, held until the link is built.
    std::optional<nlohmann::json> pending_offer;
  };

  // ---- both sides ----
  // The server reported the peer "ready": its link may be built.
  bool ready = false;
  // The peer's first picture is awaited since this instant (the first-picture rule).
  std::optional<Clock::TimePoint> awaiting_first_frame;
  // The description exchange of the link. Replacing the handle detaches the old task (it keeps
  // running); removing the peer aborts it.
  JoinHandle<void> description_task;
  // The peer takes part in one-step support.
  bool one_step = false;
  // Customer PC: the agent sent "support-ready"; agent PC: "support-ready" went to the customer.
  bool support_ready = false;
  // The peer said its text clipboard sharing is off.
  bool clipboard_blocked = false;
  // The current clipboard setting went out on the peer's control channel.
  bool clipboard_announced = false;

  AgentPart agent;        // customer PC only
  CustomerPart customer;  // agent PC only
  // Linked: the peer link, its channels and its viewer items.
  std::optional<Participant> link;

  bool admitted() const noexcept { return agent.admitted_name.has_value(); }
};

// A shared, replaceable label (written by profile jobs, read by the status rows).
class LabelSlot {
 public:
  void set(std::shared_ptr<const PeerLabel> label) {
    std::lock_guard lk(mu_);
    label_ = std::move(label);
  }
  std::shared_ptr<const PeerLabel> get() const {
    std::lock_guard lk(mu_);
    return label_;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const PeerLabel> label_;
};

struct CallState {
  CallState();
  ~CallState();
  CallState(const CallState&) = delete;
  CallState& operator=(const CallState&) = delete;

  // ---- role and mode ----
  bool is_host = false;
  bool fixture = false;
  bool console_bound = false;
  bool has_view = false;

  // ---- flags ----
  bool peer_is_console = false;
  bool connection_recorded = false;
  bool used_password = false;
  bool host_waiting = false;
  bool paused = false;
  bool local_dialog_open = false;
  bool peer_quiet = false;
  std::optional<Clock::TimePoint> peer_quiet_at;
  bool stable = false;
  bool clipboard_off = false;
  bool ice_requested = false;
  bool control_request_pending = false;
  // Agent side: the server named another agent as the holder of control.
  bool control_elsewhere = false;
  std::uint8_t relay_attempts = 0;
  bool degraded = false;
  bool reconnecting = false;

  // ---- identities and texts ----
  std::string own_id;
  std::string code;
  std::string server;
  std::string status;
  std::string operator_name;
  std::string history_session;  // the session's history entry id
  std::optional<HostIdentity> host_identity_pending;
  std::optional<HostIdentity> host_identity;
  std::shared_ptr<LabelSlot> contact_label = std::make_shared<LabelSlot>();
  std::optional<std::string> pending_control_request;

  // ---- remote peers ----
  // Every remote party by peer id; loops over it go in id order.
  std::map<std::string, RemotePeer, std::less<>> peers;
  // Agent PC: the end of the wait for the customer's approval.
  std::optional<Clock::TimePoint> own_approval_deadline;

  // ---- password authentication ----
  CallCredentials credentials;  // auth_failures, typed password, key_to_save, verifier
  std::optional<Password> saved_key;
  bool remember_password = false;

  // ---- ICE servers and relay retry ----
  std::optional<nlohmann::json> ice_servers;
  std::optional<Clock::TimePoint> ice_servers_at;
  std::optional<Clock::TimePoint> relay_retry_at;
  std::optional<Clock::TimePoint> invite_expires;
  std::optional<Clock::TimePoint> renew_pending;

  // ---- control and media ----
  std::optional<std::string> control_holder;
  std::optional<std::string> clipboard_peer;
  std::uint64_t control_epoch = 0;
  std::vector<Monitor> monitors;
  std::shared_ptr<ConsoleSource> console_source;
  // Customer side: capture sources, step counter, hold and support-window state.
  HostMediaState media;
  std::string diagnostics;
  std::uint8_t path_kind = 0;
  std::vector<std::pair<std::string, std::string>> handover_targets;
  ControlState control;

  // ---- handles given at creation ----
  SignalSender signals;
  Sender<CallEvent> events;
  Sender<ReceivedFrame> frames;
  std::shared_ptr<VideoReceiveStats> video_stats;
  WatchSender<ViewerStatus> viewer_status;
  std::shared_ptr<SharedFlag> shared_flag;
  bool shared_flag_value = false;
  bool status_publisher = false;
  std::uint64_t status_number = 0;
  std::optional<Notify> file_wake;

  // ---- environment ----
  CallEnv env;
  std::shared_ptr<PeerLinkFactory> links;
  // Links built so far: the serial of the latest.
  std::uint64_t links_built = 0;
  std::unique_ptr<ProfileJobs> jobs;
  // Tasks spawned for the call (close tasks and the like), aborted when the call closes.
  TaskSet tasks;
  // The session's strand, the only place the call state is used (checked in debug builds).
  StrandCheck strand;

  // ---- remote peers ----
  // The peer's record, or null.
  RemotePeer* peer(std::string_view id);
  const RemotePeer* peer(std::string_view id) const;
  // The peer's record, made empty when there is none.
  RemotePeer& peer_record(std::string_view id);
  // The peer's link part, or null while it has none.
  Participant* participant(std::string_view id);
  const Participant* participant(std::string_view id) const;
  // The link part of the first linked peer in id order (on an agent PC: the customer's), or null.
  Participant* first_participant();
  // Peers that hold a link.
  std::size_t linked_count() const;
  // Customer PC: admitted agents.
  std::size_t admitted_count() const;
  // Some peer holds for `pred`.
  template <class Pred>
  bool any_peer(Pred pred) const {
    assert_on_strand();
    for (const auto& [id, p] : peers)
      if (pred(p)) return true;
    return false;
  }
  // Drops the record unless the peer is still pending, admitted, ready or linked (the other
  // items of a record exist only for such a peer).
  void forget_if_idle(std::string_view id);

  // Asserts (debug builds) that the caller runs on the session's strand.
  void assert_on_strand() const { assert(strand.on_owner()); }

  Clock::TimePoint now() const { return env.platform.clock->now(); }
  // Writes one console status line (the line feed is added).
  void print_line(std::string_view line) const;
  // Writes one line on standard error (the line feed is added).
  void print_error(std::string_view line) const;
  // Queues a signaling message without waiting; a full or closed queue is the error.
  Status send_signal(nlohmann::json message);
};

// ---- operations on the call state and its participants ----

// `call_state_new`: the call state of a new session (customer PC, not console-bound: the
// monitors are listed first and a listing error is returned).
Result<std::unique_ptr<CallState>> call_state_new(CallStateInit init, CallEnv env);

// Removes the peer's record in one piece (its description exchange aborted), lets go of control
// it held or had pending, closes its link and waits for the close, and prints "LEFT <id>".
Task<void> remove_participant(CallState& call, std::string peer_id);

// Drops only the peer's link (closed in the background) so that it is built again; the record
// stays. The link's description exchange is aborted and forgotten with it.
void participant_remove_and_close(CallState& call, const std::string& peer_id, const Executor& ex);

// Customer PC: replaces a broken link of a participant by a new one (new connection, data
// channels re-opened, a fresh offer) while the participant stays: its monitor, control, viewer
// items and file transfers are kept. The old link is closed in the background. A build failure
// leaves the old link in place and is the error.
Task<Status> participant_rebuild_link(CallState& call, const std::string& peer_id);

// Clipboard sharing is allowed with the peer.
bool clipboard_allowed_for(const CallState& call, std::string_view peer_id);

// The participant's "clipboard-files-v1" channel when it exists and is open.
std::shared_ptr<MessageChannel> participant_open_channel(const CallState& call, std::string_view peer_id);

// Replaces the monitor the participant views.
void participant_set_monitor(Participant& participant, std::string monitor_id);

// The ready peers without a link get one; on the customer PC direct-only links still connecting
// are rebuilt with a relay retry. Ends with the build error of a link.
Task<Status> call_link_maintenance(CallState& call);

// Appends a history line for the current connection through the call's profile job queue
// (nothing while there is no peer record: in a console session that is until "host-waiting"
// names the installed host).
void call_append_history(CallState& call, std::string_view event);

// The history source of the current connection; none while there is no peer record.
std::optional<HistorySource> call_history_source(const CallState& call);

// Texts.
inline constexpr std::string_view kApprovalExpiredText = "90초가 지나 승인 요청이 만료됐습니다.";

}  // namespace tir
