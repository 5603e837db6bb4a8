// The customer side's media step: once per 10 ms media tick it keeps the monitor list current,
// works out each viewer's encoder target, keeps one capture source per distinct request,
// captures (or takes the console picture), encodes, writes the VP8 frames into each viewer's
// track and sends each viewer its "monitors" message when what it describes has changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "screen/encoder_target.h"
#include "screen/screen_source.h"

namespace tir {

struct CallState;
struct Participant;

inline constexpr std::string_view kConsoleEndedText = "로컬 콘솔 연결이 종료되었습니다.";
inline constexpr std::string_view kMonitorMissingText = "Windows 화면을 찾을 수 없습니다.";
inline constexpr std::string_view kSharedCaptureChangedText = "화면 구성이 변경되었습니다.";
inline constexpr std::string_view kConsoleSourceMissingCondition = "!self.console_host";

namespace media_timing {
using namespace std::chrono_literals;
inline constexpr Clock::Duration kChallengeLifetime = 30s;
inline constexpr std::uint64_t kListEverySteps = 100;
inline constexpr Clock::Duration kHold = 25s;
inline constexpr Clock::Duration kHeavyVideoWindow = 250ms;
inline constexpr std::size_t kLargeFrameBytes = 32768;
inline constexpr std::size_t kLargeKeyFramePackets = 49;
inline constexpr std::size_t kPacketsPerPause = 40;
inline constexpr Clock::Duration kPacedBurst = 6ms;
inline constexpr Clock::Duration kPause = 1ms;
inline constexpr Clock::Duration kSlowWrite = 35ms;
inline constexpr std::uint8_t kSlowWritesToCongest = 3;
inline constexpr Clock::Duration kSlowWriteCongestion = 4s;
}  // namespace media_timing

// The customer's support window as the viewers are told about it.
enum class SupportWindowState : std::uint8_t { Shown = 0, Minimized = 1, Unusable = 2 };

// What the media step keeps per viewer besides the participant's own fields.
struct ViewerMedia {
  std::optional<EncoderTarget> target;
  bool target_changed = false;
  // When the previous frame went to the viewer's packetiser.
  std::optional<Clock::TimePoint> last_sample;
  // Saturating count of slow frame writes.
  std::uint8_t slow_writes = 0;
};

// What the media step keeps per call.
struct HostMediaState {
  CaptureSources sources;
  std::uint64_t steps = 0;
  std::optional<Clock::TimePoint> hold_until;
  SupportWindowState support_window = SupportWindowState::Unusable;
};

// `host_media_step`: one step (customer side only). An error ends the step; what follows is the
// session loop's.
Task<Status> host_media_step(CallState& call);

// The "monitors" message for one viewer, as text (keys sorted, compact).
std::string host_monitors_message(const CallState& call, const Participant& viewer);

// The capture source that serves the viewer's current request, or null.
ScreenSource* viewer_source(CallState& call, const Participant& viewer);
const ScreenSource* viewer_source(const CallState& call, const Participant& viewer);

// Fills the call's media hooks (viewer idle, input activity, dropping every capture source).
void install_media_hooks(CallState& call);

// A VP8 key frame: at least 10 bytes, the frame-type bit clear and the start code 9d 01 2a.
bool is_vp8_key_frame(std::span<const std::uint8_t> frame) noexcept;

}  // namespace tir
