// What the session driver and the session loop need of session control: the loop's steps and one
// snapshot value. The driver creates the call with a `CallStateFactory` (`call_state_new`) from a
// `CallStateInit` that carries everything the call is given, lends it to the loop for every step
// and closes it with `close` (`call_close`). Between steps the loop reads the call only through
// `snapshot()`, a value copied out of the call state: the loop's rules and the status rows read it,
// and what the loop decides goes back to the call as a step. Session control implements the
// interface; tests drive the signaling side with a small double of it.
//
// The loop runs every step to completion before it takes the next, always on the session's task,
// so an implementation needs no lock on its state. Steps must never make a waiting send on the
// session's command channel (the loop is its only receiver): use try_send, and hand an event
// that does not fit to a spawned task that waits for room.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/notify.h"
#include "base/queue.h"
#include "base/secret.h"
#include "base/task.h"
#include "base/watch.h"
#include "signaling/call_event.h"
#include "profile/password.h"
#include "rtc/video.h"
#include "signaling/session_view.h"
#include "signaling/signal_queue.h"

namespace tir {

// The value of the viewer status watch (agent side): no control, control with the epoch the
// viewer puts into its input, or a third state that only session control sets (the loop leaves
// it alone).
struct ViewerStatus {
  enum class Kind : std::uint8_t { NoControl, Control, Detached };
  Kind kind = Kind::NoControl;
  std::uint64_t epoch = 0;

  static ViewerStatus none() noexcept { return {}; }
  static ViewerStatus control(std::uint64_t e) noexcept { return {Kind::Control, e}; }
  static ViewerStatus detached() noexcept { return {Kind::Detached, 0}; }
  friend bool operator==(const ViewerStatus&, const ViewerStatus&) = default;
};

// The launch record's on/off flag, shared with whoever started the session.
struct SharedFlag {
  std::atomic<bool> on{false};
};

// The password material of one call. Created by the driver, owned by the call state afterwards.
// Released memory is wiped: the password bytes over their whole capacity, every Password's key.
struct CallCredentials {
  // Session control's bookkeeping, empty at creation.
  std::deque<Clock::TimePoint> auth_failures;
  // The device password typed for this connection.
  SecretBytes password;
  // Filled by session control: the key derived for a challenge, and the key to store with the
  // contact after a successful password connection.
  std::optional<Password> derived_key;
  std::optional<Password> key_to_save;
  // Checks agents' proofs (customer side); none: no password admission.
  std::optional<Password> verifier;
};

// `session_record_new`: the credentials of a new call.
CallCredentials session_record_new(std::optional<Password> verifier, SecretBytes password);

// What `call_state_new` is given: the queue ends and watches the driver built for the call, and
// what the launch asked for.
struct CallStateInit {
  bool is_host = false;
  bool fixture = false;
  // The call's own sender of the outgoing queue.
  SignalSender signals;
  // A sending end of the session's command channel (for the peer links' events).
  Sender<CallEvent> events;
  // The sending end of the 16-entry queue of received frames (agent side).
  Sender<ReceivedFrame> frames;
  // Agent side: the receive counters, shared with the peer link and the viewer bridge; none: the
  // call makes its own.
  std::shared_ptr<VideoReceiveStats> video_stats;
  // A status publisher (the window) is present.
  bool has_view = false;
  // The number the window hands over with its status publisher.
  std::uint64_t status_number = 0;
  // The viewer status watch; the viewer event bridge holds a receiver of it.
  WatchSender<ViewerStatus> viewer_status;
  // The session was started with the installed host's enrollment.
  bool console_bound = false;
  // The launch record's shared flag and its value when the session started.
  std::shared_ptr<SharedFlag> shared_flag;
  bool shared_flag_value = false;
  // The clipboard choice the window published before this session.
  bool clipboard_off = false;
  // Signalled by session control when the file step has work (the loop waits on it).
  std::optional<Notify> file_wake;
  // The signaling server address as the launch gave it.
  std::string server;
  // Join only: the saved sign-in's name.
  std::string operator_name;
  CallCredentials credentials;
  // Join only: a stored device password for the target PC, and whether to store the typed one.
  std::optional<Password> saved_password;
  bool remember_password = false;
  // The strand of the session's task: the call state is used only there (checked in debug
  // builds). None: unchecked.
  std::optional<Executor> strand;
};

class SessionControl;
using CallStateFactory = std::function<Result<std::unique_ptr<SessionControl>>(CallStateInit)>;

// The file-transfer state of one peer as the status rows show it (kept by file transfer).
struct PeerFileStatus {
  std::string text;
  std::shared_ptr<const FileOffer> file_offer;
  std::shared_ptr<const BatchOffer> batch_offer;
  bool retry_possible = false;
  bool receiving = false;
  bool sending = false;
  bool file_clipboard_ready = false;
};

// A join request waiting for the customer's decision.
struct PendingRequest {
  std::string peer_id;
  std::string name;
  // The end of the customer's time to decide; none: not recorded.
  std::optional<Clock::TimePoint> approval_deadline;
};

// One peer of the call besides the join requests: an agent taken into the call (customer side),
// or a party with a peer link.
struct PeerSnapshot {
  std::string id;
  // The agent table's name, or on the agent side the customer PC's name; none: unknown.
  std::optional<std::string> name;
  // A participant with a peer link.
  bool linked = false;
  // Customer side: the participant's media state is past its start and its first picture went out.
  bool first_frame_sent = false;
  // Customer side: a control request of this peer waits behind the current one.
  bool control_request_queued = false;
  bool one_step = false;
  bool support_ready = false;
  bool files_channel_open = false;
  // The peer said its text clipboard sharing is off.
  bool clipboard_blocked = false;
  PeerFileStatus files;
};

// Path kinds of the connection diagnostics (the call tick writes them).
inline constexpr std::uint8_t kPathRelayed = 2;

// The call as the session loop and the status rows read it: a self-contained copy taken between
// steps. Nothing in it refers back into the call state.
struct CallSnapshot {
  // ---- read by the session loop ----
  bool host = false;
  // Host side: media work exists (participants, monitor captures, or password challenges that
  // expire in the media step).
  bool media_work = false;
  // The agent table (the agents session control took into the call) is not empty.
  bool agents_admitted = false;
  // The screen comes from the desktop service (console input path present).
  bool console_input = false;
  // Host side: the server keeps this customer's code ("stable").
  bool stable = false;
  bool paused = false;
  std::optional<std::string> control_holder;
  std::uint64_t control_epoch = 0;
  // Agent side: the host's identity arrived with "host-waiting".
  bool host_announced = false;
  // Peers whose first picture is awaited, with the instant since which it is.
  std::map<std::string, Clock::TimePoint> first_frame_watch;
  // Agent side: at least one received picture was decoded.
  bool picture_received = false;

  // ---- read by the status rows ----
  std::string code;
  // The typed target (agent side: the code or PC ID this PC joined).
  std::string target;
  // Agent side: the customer PC's address as the connection was recorded (its PC ID once known).
  std::optional<std::string> recorded_address;
  std::string status_text;
  std::string diagnostics;
  // The server has been silent for 30 s or more.
  bool degraded = false;
  // The call tick marked the peer link as interrupted.
  bool reconnecting = false;
  std::uint8_t path_kind = 0;
  std::vector<std::pair<std::string, std::string>> handover_targets;
  std::shared_ptr<const PeerLabel> contact_label;
  // Agent side: the end of the wait for the customer's approval.
  std::optional<Clock::TimePoint> own_approval_deadline;
  std::optional<Clock::TimePoint> invite_expires;
  std::optional<Clock::TimePoint> renew_pending;
  bool console_bound = false;
  bool fixture = false;
  bool has_view = false;
  bool peer_is_console = false;
  bool clipboard_off = false;
  bool control_request_pending = false;
  // Agent side: another agent holds control.
  bool control_elsewhere = false;
  // The session's history entry id (the key of its note).
  std::string history_session;
  // The customer reported a still picture, and when that report came.
  bool peer_quiet = false;
  std::optional<Clock::TimePoint> peer_quiet_at;
  // Customer side: the control request waiting for the customer's answer.
  std::optional<std::string> pending_control_request;
  std::vector<PendingRequest> requests;
  std::vector<PeerSnapshot> peers;

  // The peer with this id; null when there is none.
  const PeerSnapshot* peer(std::string_view id) const {
    for (const auto& p : peers)
      if (p.id == id) return &p;
    return nullptr;
  }
};

class SessionControl {
 public:
  virtual ~SessionControl() = default;

  // ---- steps (one at a time, on the session's task) ----
  // `call_handle_signal`: every server message but "heartbeat". An error ends the session.
  virtual Task<Status> handle_signal(nlohmann::json message) = 0;
  // `call_handle_event`: true continues, false ends the session with success.
  virtual Task<Result<bool>> handle_event(CallEvent event) = 0;
  // `call_file_step`.
  virtual Task<void> file_step() = 0;
  // `call_tick`.
  virtual Task<void> tick() = 0;
  // `host_media_step` (host side, every 10 ms while media work exists).
  virtual Task<Status> host_media_step() = 0;
  // The first picture of these peers arrived: their wait ends.
  virtual void first_frames_arrived(const std::vector<std::string>& peer_ids) = 0;
  // Removes a participant the loop has rejected, then shows `notice` as the status text.
  virtual Task<void> remove_participant(std::string peer_id, std::string notice) = 0;
  // The loop's verdict on the server's silence (30 s or more).
  virtual void set_degraded(bool degraded) = 0;
  // Records the connection in the history when it is due (before each status build).
  virtual Task<void> record_connection_history() = 0;
  // `call_close`: after the loop, whatever it returned.
  virtual Task<void> close() = 0;

  // ---- the one value read between steps ----
  virtual CallSnapshot snapshot() const = 0;
};

}  // namespace tir
