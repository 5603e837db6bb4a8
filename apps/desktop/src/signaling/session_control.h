// What the session driver and the session loop need of session control: the call state behind
// an interface. The driver creates it with a `CallStateFactory` (`call_state_new`), fills it, lends
// it to the loop for every step and closes it with `close` (`call_close`). Session control
// implements the interface; tests drive the signaling side with a small double of it.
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
#include <unordered_map>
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
#include "call/call_event.h"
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

// An outstanding password challenge of one agent.
struct PasswordChallenge {
  std::string name;
  std::string proof_message;
  Clock::TimePoint issued{};
};

// The password material of one call. Created by the driver, owned by the call state afterwards.
// Released memory is wiped: the password bytes over their whole capacity, every Password's key.
struct CallCredentials {
  // Session control's bookkeeping, empty at creation.
  std::deque<Clock::TimePoint> auth_failures;
  std::unordered_map<std::string, PasswordChallenge> challenges;
  std::unordered_map<std::string, std::string> proven_names;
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

// What `call_state_new` is given.
struct CallStateInit {
  bool is_host = false;
  bool fixture = false;
  // The call's own sender of the outgoing queue.
  SignalSender signals;
  // A sending end of the session's command channel (for the peer links' events).
  Sender<CallEvent> events;
  // The sending end of the 16-entry queue of received frames (agent side).
  Sender<ReceivedFrame> frames;
  bool has_view = false;
  // The viewer status watch; the viewer event bridge holds a receiver of it.
  WatchSender<ViewerStatus> viewer_status;
  // The session was started with the installed host's enrollment.
  bool console_bound = false;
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
};

// Path kinds of the connection diagnostics (the call tick writes them).
inline constexpr std::uint8_t kPathRelayed = 2;

class SessionControl {
 public:
  virtual ~SessionControl() = default;

  // ---- filled by the driver right after creation, in this order ----
  virtual void set_shared_flag(std::shared_ptr<SharedFlag> flag, bool value) = 0;
  virtual void set_clipboard_off(bool off) = 0;
  virtual void set_status_publisher(bool present, std::uint64_t number) = 0;
  virtual void set_file_wake(Notify wake) = 0;
  virtual void set_server(std::string server) = 0;
  // Join only: the saved sign-in's name.
  virtual void set_operator_name(std::string name) = 0;
  virtual void set_credentials(CallCredentials credentials) = 0;
  virtual void set_saved_password(std::optional<Password> saved, bool remember) = 0;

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
  virtual Task<void> remove_participant(std::string peer_id) = 0;
  virtual Task<void> record_connection_history() = 0;
  // `call_close`: after the loop, whatever it returned.
  virtual Task<void> close() = 0;

  // ---- read or written by the session loop ----
  virtual bool is_host() const = 0;
  virtual bool has_participants() const = 0;
  virtual bool has_monitor_captures() const = 0;
  // Pending password challenges count as work (they expire in the media step).
  virtual bool host_media_work_empty() const = 0;
  // The agent table (peer id → display name) is empty.
  virtual bool agents_empty() const = 0;
  // The screen comes from the desktop service (console input path present).
  virtual bool has_console_input() const = 0;
  // Peers whose first picture is awaited, with the instant since which it is.
  virtual std::map<std::string, Clock::TimePoint>& first_frame_watch() = 0;
  virtual const std::map<std::string, Clock::TimePoint>& first_frame_watch() const = 0;
  // Host side: the peer is a participant whose media state is past its initial state and whose
  // first-frame flag is set.
  virtual bool first_frame_sent(std::string_view peer_id) const = 0;
  // Agent side: the session's receive counters (frames decoded tells whether a picture came).
  virtual std::shared_ptr<VideoReceiveStats> video_stats() const = 0;
  // Agent side: the viewer status watch; null on the host side.
  virtual WatchSender<ViewerStatus>* viewer_status() = 0;
  virtual bool degraded() const = 0;
  virtual void set_degraded(bool degraded) = 0;
  virtual bool paused() const = 0;
  virtual const std::optional<std::string>& control_holder() const = 0;
  virtual std::uint64_t control_epoch() const = 0;
  virtual SignalSender& signal_sender() = 0;
  virtual const std::string& status_text() const = 0;
  virtual void set_status_text(std::string text) = 0;
  // Agent side: the host's identity arrived with "host-waiting".
  virtual bool host_announced() const = 0;
  // Host side: the server keeps this customer's code ("stable").
  virtual bool stable() const = 0;

  // ---- read by the status rows ----
  virtual const std::string& code() const = 0;
  // The typed target (agent side: the code or PC ID this PC joined).
  virtual const std::string& target() const = 0;
  // The call tick marked the peer link as interrupted.
  virtual bool reconnecting() const = 0;
  virtual const std::string& diagnostics() const = 0;
  virtual std::uint8_t path_kind() const = 0;
  virtual const std::vector<std::pair<std::string, std::string>>& handover_targets() const = 0;
  virtual std::shared_ptr<const PeerLabel> contact_label() const = 0;
  // Agent side: the end of the wait for the customer's approval (the deadline under own_id).
  virtual std::optional<Clock::TimePoint> own_approval_deadline() const = 0;
  virtual std::optional<Clock::TimePoint> invite_expires() const = 0;
  virtual std::optional<Clock::TimePoint> renew_pending() const = 0;
  virtual bool console_bound() const = 0;
  virtual bool fixture() const = 0;
  virtual bool has_view() const = 0;
  virtual bool peer_is_console() const = 0;
  virtual bool clipboard_off() const = 0;
  virtual bool control_request_pending() const = 0;
  // The customer reported a still picture, and when that report came.
  virtual bool peer_quiet() const = 0;
  virtual std::optional<Clock::TimePoint> peer_quiet_at() const = 0;
  // Join requests waiting for a decision, and each one's approval deadline.
  virtual std::vector<PendingRequest> pending_requests() const = 0;
  virtual std::optional<Clock::TimePoint> approval_deadline(std::string_view peer_id) const = 0;
  // The peers that get a row besides the requests.
  virtual std::vector<std::string> peer_ids() const = 0;
  // The agent table's name of a peer.
  virtual std::optional<std::string> agent_name(std::string_view peer_id) const = 0;
  virtual bool has_participant(std::string_view peer_id) const = 0;
  // Customer side: the control request waiting for the customer's answer, and queued ones.
  virtual const std::optional<std::string>& pending_control_request() const = 0;
  virtual bool control_request_queued(std::string_view peer_id) const = 0;
  virtual bool one_step(std::string_view peer_id) const = 0;
  virtual bool support_ready(std::string_view peer_id) const = 0;
  virtual bool files_channel_open(std::string_view peer_id) const = 0;
  // The peer said its text clipboard sharing is off.
  virtual bool clipboard_blocked(std::string_view peer_id) const = 0;
  virtual PeerFileStatus file_status(std::string_view peer_id) const = 0;
};

}  // namespace tir
