// A capture source: one monitor captured and encoded for one encoder request, with its
// surface, encoder, previous picture and I420 planes, and the timing state of its encode steps
// (changes, refinement of a still screen, key frames, least gaps). Captures run the encode
// step; pictures may also come from the console session or from another source of the same
// monitor and size (a donor).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "platform/monitor.h"
#include "platform/screen_capture.h"
#include "screen/encoder_target.h"
#include "screen/vp8_encoder.h"

namespace tir {

inline constexpr std::string_view kMonitorChangedText = "모니터 구성이 변경되었습니다.";
inline constexpr std::string_view kExternalSizeChangedText = "화면 크기가 변경되었습니다.";
// The surface size rule, as its error quotes it.
inline constexpr std::string_view kSurfaceSizeCondition =
    "(2..=3840).contains(&width) && (2..=3840).contains(&height) && width * height\n<= 3840 * 2160";

// Pictures this layer fills itself.
inline constexpr std::uint32_t kBlankColour = 0x17232D;
inline constexpr std::uint32_t kFixturePrimaryLeftColour = 0xE03030;
inline constexpr std::uint32_t kFixturePrimaryRightColour = 0x30B060;
inline constexpr std::uint32_t kFixtureOtherColour = 0x3050E0;

// Timing of the encode step.
namespace screen_timing {
using namespace std::chrono_literals;
inline constexpr Clock::Duration kNewRunGap = 250ms;           // a change after a longer quiet gap starts a run
inline constexpr Clock::Duration kRefineDelay = 350ms;         // refinement after the last change
inline constexpr Clock::Duration kRefineSpacing = 2s;          // refinements at most this often
inline constexpr Clock::Duration kRefineAfterKeyFrame = 350ms;  // refinement needs this since a key frame
inline constexpr Clock::Duration kLongRun = 1500ms;
inline constexpr Clock::Duration kStillAfter = 2s;
inline constexpr Clock::Duration kInputQuiet = 450ms;
inline constexpr Clock::Duration kKeyFrameStill = 60s;
inline constexpr Clock::Duration kKeyFrameMovingVbr = 5s;
inline constexpr Clock::Duration kKeyFrameMovingCbrSlow = 13s;  // fps below 11
inline constexpr Clock::Duration kKeyFrameMovingCbr = 9s;
inline constexpr Clock::Duration kRequestedKeyFrameGap = 300ms;
inline constexpr Clock::Duration kGapStill = 2100ms;
inline constexpr Clock::Duration kGapMoving = 200ms;
inline constexpr Clock::Duration kGapRefining = 90ms;
inline constexpr Clock::Duration kRecentKeyFrame = 1500ms;
// Capture spacing of a source (the media step's scheduling).
inline constexpr Clock::Duration kSettlingAfter = 150ms;       // no change for this long: at most 10 fps
inline constexpr Clock::Duration kSettlingSpacing = 100ms;
inline constexpr Clock::Duration kRestingSpacingUnscaled = 180ms;  // still, grabbed at the monitor's size
inline constexpr Clock::Duration kRestingSpacingScaled = 360ms;    // still, otherwise
inline constexpr double kCpuBudgetFactor = 1.25;                // captures and encodes use at most ~80 %
inline constexpr Clock::Duration kCpuBudgetSlack = 5ms;
}  // namespace screen_timing

enum class ProbeHalf : std::uint8_t { Top, Bottom };

struct ScreenSource {
  using Instant = std::optional<Clock::TimePoint>;

  Instant last_change;         // last step that found changed pixels
  Instant change_run_start;    // start of the current run of changes
  Instant input_quiet_until;   // last accepted remote input + 450 ms
  Instant last_encoded;        // last step that produced packets; absent: `previous` is not usable
  Instant last_key_frame;
  Instant next_due;            // kept by the media step's scheduling
  Instant refine_at;           // still-screen refinement due
  Instant last_refine;         // last refinement or its cancellation
  Monitor monitor;             // the display shown, with its position
  Vp8Encoder encoder;
  std::vector<std::uint32_t> frame;     // blank, fixture and console pictures
  std::vector<std::uint32_t> previous;  // the last picture handed to the encoder
  std::vector<std::uint8_t> y_plane, u_plane, v_plane;
  std::uint32_t fps = 0;
  std::uint32_t bitrate = 0;
  std::uint8_t size_class = 0;
  bool refine_allowed = false;
  bool constant_bitrate = false;
  std::unique_ptr<CaptureSurface> surface;
  ProbeHalf next_probe = ProbeHalf::Top;
  std::uint32_t width = 0;  // encoded size, even
  std::uint32_t height = 0;
  std::uint32_t last_frame_bytes = 0;
  std::uint32_t configured_bitrate = 0;
  std::uint32_t changed_since_refine = 0;  // saturating
  bool fixture = false;
  bool last_dirty = false;
  bool blank_shown = false;
  bool key_frame_pending = false;
  bool refine_configured = false;
  bool borrowed_frame = false;

  explicit ScreenSource(Vp8Encoder enc) : encoder(std::move(enc)) {}
};

// The media step's map of sources, one per encoder request.
using CaptureSources = std::map<EncoderRequest, std::unique_ptr<ScreenSource>>;

// A new source for a request on a monitor: the encoder of the request's settings at the output
// size of the monitor and size class; `previous` all zero; no surface; every instant absent.
// Fails with the encoder's error.
Result<std::unique_ptr<ScreenSource>> create_screen_source(const EncoderRequest& request, const Monitor& monitor,
                                                          bool fixture);

using EncodedPackets = std::vector<Bytes>;

// Captures one picture (blank while paused, the fixture picture in fixture mode, otherwise a
// grab of the monitor, probing one half while the screen is still) and runs the encode step.
Result<EncodedPackets> screen_capture_frame(ScreenSource& source, ScreenCapture& screen, bool force_key_frame,
                                            bool key_frame_requested, std::uint32_t target_bitrate,
                                            Clock::TimePoint now, bool blank);

// The encode step on the source's current picture (the donor's, when one is given).
Result<EncodedPackets> screen_encode_step(ScreenSource& source, bool force_key_frame, bool key_frame_requested,
                                          std::uint32_t target_bitrate, Clock::TimePoint now, bool blank,
                                          const ScreenSource* donor);

// Encodes a picture of the monitor's size from the console session (scaled to the source's
// size by nearest neighbour). A picture of another size fails with "화면 크기가 변경되었습니다."
// and changes nothing.
Result<EncodedPackets> screen_encode_external_frame(ScreenSource& source, std::span<const std::uint32_t> picture,
                                                    bool force_key_frame, bool key_frame_requested,
                                                    std::uint32_t target_bitrate, Clock::TimePoint now);

// Sets `next_due` after the source was served at `t`: one frame interval later (at least 100 ms
// once the screen has not changed for 150 ms or while refined, 180 ms or 360 ms once it has not
// changed for 2 s and no refinement waits; a due refinement pulls it earlier), and no earlier
// than 1.25 × `requests` × `spent` + 5 ms after `t`, so that capturing and encoding all requests
// takes at most about 80 % of the time.
void screen_schedule_next(ScreenSource& source, Clock::TimePoint t, Clock::Duration spent, std::size_t requests);

// Records one accepted remote input event: a new burst pulls the next capture to now.
void screen_note_input_activity(ScreenSource& source, Clock::TimePoint now);

// No change for 2 s, no remote input in its quiet window, no refinement scheduled.
bool screen_source_still(const ScreenSource& source, Clock::TimePoint now);

// The source's picture may be offered to other requests of the same monitor and size.
bool screen_capture_wanted(const ScreenSource& source, Clock::TimePoint now);

// The monitor menu's label: "모니터 1 (주 모니터) · 1920×1080", "Windows 화면 · 1024×768".
std::string screen_monitor_label(const Monitor& monitor);

// Removes (and releases) every source whose monitor is not in the list with all six fields.
void prune_monitor_capture_states(CaptureSources& sources, const std::vector<Monitor>& monitors);

}  // namespace tir
