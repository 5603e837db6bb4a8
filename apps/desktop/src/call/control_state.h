// Control-side state of a call and of each participant: owned by the control half of session
// control (control channel, control grant and revoke, clipboard settings, input admission,
// events, commands, tick, support state, file step). The call half only embeds these records
// and calls the three hooks below.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "base/watch.h"
#include "call/file_step.h"
#include "profile/contacts.h"
#include "profile/quality_mode.h"

namespace tir {

struct CallState;
struct Participant;

// The customer's support window is being dragged by the agent: the grab offset from the window's
// top-left corner.
struct DragState {
  bool dragging = false;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

// The text clipboard's exchange state.
struct TextClipboardState {
  // Chunks of an incoming text received so far.
  std::optional<std::string> pending;
  // The clipboard sequence number last taken.
  std::uint32_t baseline = 0;
  // The last text received from the peer is on the clipboard.
  bool synced = false;
};

// The file clipboard's lease.
struct FileClipboardLease {
  std::string lease;  // 32 lowercase hex digits, or empty
  std::optional<std::string> holder;
  std::uint32_t baseline = 0;
};

// The support state last sent completely to every roster agent.
struct SupportState {
  std::optional<std::string> holder;
  std::vector<std::pair<std::string, std::string>> roster;  // (peer id, display name)
  bool paused = false;
  std::uint64_t epoch = 0;
  friend bool operator==(const SupportState&, const SupportState&) = default;
};

struct DiagnosticSample {
  Clock::TimePoint at{};
  std::string line;
};

// The agent's connection diagnostics (the text and path byte live in the call state for the
// status rows).
struct ConnectionDiagnostics {
  std::optional<Clock::TimePoint> last_sample;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_lost = 0;
  std::uint64_t frames_decoded = 0;
  std::uint64_t bytes_received = 0;
  std::deque<DiagnosticSample> history;  // younger than 30 s, oldest first
};

struct PendingPing {
  std::uint64_t n = 0;
  Clock::TimePoint sent{};
};

// The customer's monitor list as the agent side reads a "monitors" message.
struct DisplayMonitor {
  std::string id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  friend bool operator==(const DisplayMonitor&, const DisplayMonitor&) = default;
};
struct VideoInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t kbps = 0;
  std::uint32_t fps = 0;
  friend bool operator==(const VideoInfo&, const VideoInfo&) = default;
};
struct DisplayList {
  std::vector<DisplayMonitor> items;
  std::string selected;
  std::optional<std::uint32_t> since;
  std::optional<VideoInfo> video;
  bool paused = false;
  bool sharp = false;
  bool tools = false;
  std::optional<QualityMode> quality;
  bool console = false;
  std::optional<bool> support_minimized;
  // Not read from the message: the control epoch while this agent holds control.
  std::optional<std::uint64_t> control_epoch;
  friend bool operator==(const DisplayList&, const DisplayList&) = default;
};

// The dialogs a file command opens when no path was given (the window provides them): the folder
// picker titled "묶음을 저장할 폴더 선택", the save dialog "받을 파일 저장", the open dialog
// "보낼 파일 선택".
enum class FilePick { SaveFolder, SaveFile, OpenFile };
// A path, none when the user cancelled, or the dialog's error.
using FilePicker = std::function<Result<std::optional<std::string>>(FilePick)>;

// Per-call control bookkeeping that the call half does not touch.
struct ControlState {
  ControlState();

  // ---- ports (the program's defaults; tests replace them) ----
  std::shared_ptr<FileServices> files;
  // The saved contacts (quality restore on the agent side).
  std::function<Result<std::vector<Contact>>()> load_contacts;
  // Host media step hooks: the viewer's capture source is idle (the "quiet" of a pong), input
  // activity on the viewer's capture source, and dropping every capture source (pause).
  std::function<bool(const CallState&, const Participant&)> viewer_idle;
  std::function<void(CallState&, const Participant&, Clock::TimePoint)> note_input_activity;
  std::function<void(CallState&)> drop_captures;
  // The file dialogs of the window; none in the console modes.
  FilePicker pick_file;

  // ---- customer side ----
  DragState drag;
  std::optional<Clock::TimePoint> last_pointer;
  // While in the future and at least three viewers watch, the media step serves only the holder.
  std::optional<Clock::TimePoint> priority_until;
  std::optional<SupportState> last_support;

  // ---- agent side ----
  std::uint64_t ping_counter = 0;
  std::optional<PendingPing> pending_ping;
  std::optional<Clock::Duration> last_rtt;
  ConnectionDiagnostics diag;
  // The customer's monitor list as the viewer reads it (none until the first list).
  WatchSender<std::optional<DisplayList>> display_list;

  // ---- both sides ----
  TextClipboardState text_clipboard;
  FileClipboardLease file_clipboard;
};

// Per-participant control bookkeeping that the call half does not touch (nothing yet: the
// per-peer items of the control half live in the peer's record of the call state).
struct ParticipantControl {};

// Hooks the call half calls into the control half.

// Revokes control before the customer is asked about a join request (console modes).
Task<Status> control_revoke_before_question(CallState& call);

// A participant is being removed: forget what the control half keeps about it (the agent-side
// list of other agents, the last broadcast support state).
void control_forget_peer(CallState& call, std::string_view peer_id);

// The control holder is being removed on the customer PC: release input that remote control
// left pressed (through the console input queue when there is one, else one synthetic
// button-up, never in fixture mode) and clear the drag state.
void control_release_held_input(CallState& call);

// Agent PC: the customer's link is gone or rebuilt: the connection diagnostics start over (path
// "경로 탐색 중", no previous sample, no round-trip time).
void control_reset_diagnostics(CallState& call);

}  // namespace tir
