// The status record that a running session publishes for the main window and the viewer: a
// self-contained copy of what they show, rebuilt from a snapshot of the call every housekeeping
// tick and published only when it differs from the current value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/watch.h"

namespace tir {

struct CallSnapshot;

// Shared records that the file transfer keeps per peer; the rows only carry them by reference.
struct FileOffer;
struct BatchOffer;

// The agent's label of the customer PC: four texts, shared by the call and every view built
// from it.
struct PeerLabel {
  std::string label;    // the display label (alias or name with a short PC ID suffix)
  std::string server;
  std::string address;  // the PC ID
  std::string name;     // the computer name

  friend bool operator==(const PeerLabel&, const PeerLabel&) = default;
};

// One line per remote party.
struct ParticipantView {
  std::optional<std::uint64_t> approval_left;  // seconds left to decide a join request
  std::optional<std::uint64_t> screen_wait;    // seconds since admission without a first picture
  std::string key;                             // the peer id
  std::string name;                            // "고객 PC" when the call knows no name
  std::string file_text;                       // the peer's file-transfer line
  std::shared_ptr<const FileOffer> file_offer;
  std::shared_ptr<const BatchOffer> batch_offer;
  bool join_requested = false;
  bool control_requested = false;
  bool controlling = false;
  bool current_peer = false;
  bool can_take_control = false;
  bool viewing = false;
  bool files_ready = false;
  bool retry_possible = false;
  bool receiving = false;
  bool file_clipboard_ready = false;
  bool peer_clipboard_off = false;
  bool sending = false;
};

struct SessionView {
  std::optional<std::uint64_t> approval_left;  // agent: seconds left for the customer's approval
  std::optional<std::uint64_t> code_left;      // customer: seconds of validity left on the code
  std::string code;
  std::vector<ParticipantView> participants;
  std::string notice;
  std::vector<std::pair<std::string, std::string>> handover_targets;  // (peer id, name)
  std::string diagnostics;
  std::optional<std::string> pc_id;
  std::shared_ptr<const PeerLabel> peer_label;
  bool renew_offered = false;
  bool server_unanswered = false;
  bool renewing = false;
  bool clipboard_off = false;
  bool clipboard_available = false;
  bool ended = false;
  bool paused = false;
  bool host_waits_for_user = false;
  bool control_pending = false;
  bool relayed = false;
  bool low_change = false;
  // Agent side: another agent holds control (this agent's own control is its row's `controlling`).
  bool control_elsewhere = false;
  // The session's history entry id: the key of its consultation note.
  std::string history_session;
};

inline constexpr std::string_view kUnknownPeerName = "고객 PC";
inline constexpr std::string_view kReconnectingNotice = "회선이 끊겨 재연결 중입니다.";

// Row equality: the twelve flags, id, name, both durations, both shared records by identity,
// then the file text. Lists of different length are unequal.
bool participant_rows_equal(const std::vector<ParticipantView>& a, const std::vector<ParticipantView>& b);
// Pairwise equality of the named text pairs.
bool participant_items_equal(const std::vector<std::pair<std::string, std::string>>& a,
                             const std::vector<std::pair<std::string, std::string>>& b);
// Equal when both are absent, both are the same record, or all four texts are equal.
bool status_record_equal(const std::shared_ptr<const PeerLabel>& a, const std::shared_ptr<const PeerLabel>& b);

bool operator==(const SessionView& a, const SessionView& b);

// Whole milliseconds from `since` to `now` (0 when `since` lies in the future).
std::uint64_t elapsed_ms(Clock::TimePoint since, Clock::TimePoint now) noexcept;
// Whole seconds from `now` to `until` (0 when it has passed).
std::uint64_t seconds_left(Clock::TimePoint until, Clock::TimePoint now) noexcept;

// Builds the view from a snapshot of the call at `now`.
SessionView build_participant_status(const CallSnapshot& call, Clock::TimePoint now);

// The window's status cell and the number the window hands over with it.
struct StatusPublisher {
  WatchSender<SessionView> watch;
  std::uint64_t number = 0;
};

}  // namespace tir
