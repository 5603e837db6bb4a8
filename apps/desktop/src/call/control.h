// Control of the customer's mouse and keyboard: the request decision, grant and revoke, the
// release of input that a previous holder left pressed, and the small helpers the control half
// shares (channel sends, member reads of control messages).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/message.h"
#include "base/task.h"

namespace tir {

struct CallState;
struct Participant;
class MessageChannel;

inline constexpr std::string_view kGrantedType = "granted";
inline constexpr std::string_view kControlDeniedText = R"({"type":"control-denied"})";
inline constexpr std::string_view kDeniedText = R"({"type":"denied"})";
inline constexpr std::string_view kReleasedText = R"({"type":"released"})";
inline constexpr std::string_view kRequestControlText = R"({"type":"request-control"})";
inline constexpr std::string_view kSupportReadyText = R"({"type":"support-ready"})";
inline constexpr std::string_view kClipAccessWithdrawText = R"({"type":"clip-access","lease":null})";

inline constexpr std::string_view kSelectAdmittedAgentText = "승인된 상담원을 선택하세요.";
inline constexpr std::string_view kInputChannelConnectingText = "입력 채널 연결 중";
inline constexpr std::string_view kControlRequestFailedPrefix = "제어 요청 실패: ";
inline constexpr std::string_view kControlQuestionSuffix = " 님에게 마우스와 키보드 제어를 허용할까요?";
inline constexpr std::string_view kConsoleQueueClosedText = "channel closed";

// A grant that has three or more participants gives the holder's picture priority this long.
inline constexpr std::chrono::milliseconds kControllerPriority{340};


// ---- channels ----
Participant* find_participant(CallState& call, std::string_view peer_id);
const Participant* find_participant(const CallState& call, std::string_view peer_id);
// The channel exists and is open.
bool channel_open(const CallState& call, const std::shared_ptr<MessageChannel>& channel);
// Sends one text; a missing channel fails.
Status channel_send(CallState& call, const std::shared_ptr<MessageChannel>& channel, std::string_view text);
// The participant's "clipboard-files-v1" channel when it exists and is open.
std::shared_ptr<MessageChannel> open_clipboard_channel(const CallState& call, std::string_view peer_id);

// Window mode without fixture, console binding or a console peer: one-step support is possible.
bool one_step_mode(const CallState& call);

// Agent side: the viewer status watch follows control (the epoch while this agent holds control
// and the call is not paused, else no control); a detached status is left alone.
void publish_viewer_status(CallState& call);

// ---- held input and the text clipboard ----
// Ends any support-window drag and releases the mouse button remote input holds (nothing reaches
// the system in fixture mode).
void release_held_local_input(CallState& call);
// `input_queue_release`: a release of held input through the console input queue.
Status input_queue_release(CallState& call);
// The release that grant and revoke make: through the console queue when there is one, otherwise
// locally unless the call is console-bound.
Status release_held_input_for_change(CallState& call);
// `clipboard_reset_text_baseline`: the clipboard's sequence number becomes the baseline, a
// half-received text is dropped and the synced flag cleared.
void reset_text_baseline(CallState& call);

// ---- grant and revoke ----
// Why a grant failed; `in_effect`: the agent holds control already and only the server notice
// could not be queued.
struct GrantFailure {
  Error error;
  bool in_effect = false;
};
std::expected<void, GrantFailure> grant_control_checked(CallState& call, const std::string& peer_id);
// `grant_control`.
Status grant_control(CallState& call, const std::string& peer_id);
// `revoke_control`.
Status revoke_control(CallState& call);

// The customer side's decision on an agent's "request-control" (not paused, not fixture). An
// error ends the dispatch (the grant of a password-proven agent failed).
Task<Status> decide_control_request(CallState& call, const std::string& peer_id);

}  // namespace tir
