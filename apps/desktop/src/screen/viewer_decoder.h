// The agent's decoding core: takes received VP8 frames, decodes them with libvpx, keeps the
// stream's sync state (key frames, gaps, recovery), updates the session's receive counters,
// prints the "VIDEO <w>x<h>" and "VIDEO recovered" lines and decides when to ask the customer for
// a key frame. It has no window: the viewer presents `picture()`; a run without a window
// (screen/headless_viewer.h) only decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "rtc/video.h"
#include "screen/picture_diff.h"

namespace tir {

inline constexpr std::uint32_t kMaxVideoSide = 4096;
inline constexpr std::string_view kVideoTooLargeText = "영상 해상도 초과";
inline constexpr std::string_view kUnsupportedImageText = "unsupported image format";
// Key frames are asked for at most this often, and when no picture came for longer than the
// stall limit.
inline constexpr Clock::Duration kKeyFrameRequestGap = std::chrono::milliseconds(300);
inline constexpr Clock::Duration kPictureStallLimit = std::chrono::seconds(3);

// Where the console lines go (each call is one line, without its line feed).
using LineSink = std::function<void(std::string_view)>;
// Writes the line and a line feed to standard output.
void write_stdout_line(std::string_view line);

// A decoded picture as 32-bit pixels (R << 16 | G << 8 | B, the top byte as the decoder's options
// say), rows from the top. The buffer is shared with the window that shows it, so handing a picture
// over copies nothing; the decoder writes a buffer again only once nobody else holds it.
struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<std::vector<std::uint32_t>> buffer;

  std::span<const std::uint32_t> pixels() const noexcept {
    return buffer ? std::span<const std::uint32_t>(*buffer) : std::span<const std::uint32_t>();
  }
  std::shared_ptr<const std::vector<std::uint32_t>> shared() const noexcept { return buffer; }
};

// I420 to 32-bit RGB (BT.601, limited range, integers only): C = 298 Y − 4640, D = U − 128,
// E = V − 128; R = (C + 409 E) >> 8, G = (C − 100 D − 208 E) >> 8, B = (C + 516 D) >> 8, each
// clamped to 0..255. Chroma at (x / 2, y / 2); each plane has its own stride. `top` is ORed into
// every pixel (0 gives the top byte 0; a window that wants an opaque top byte passes 0xFF000000).
// The AVX2 variant gives exactly the same pixels.
void i420_to_rgb(const std::uint8_t* y, int y_stride, const std::uint8_t* u, int u_stride, const std::uint8_t* v,
                 int v_stride, std::uint32_t width, std::uint32_t height, std::uint32_t* out, SimdPath path,
                 std::uint32_t top = 0);
// The same with the best variant of this processor and the top byte 0.
void i420_to_rgb(const std::uint8_t* y, int y_stride, const std::uint8_t* u, int u_stride, const std::uint8_t* v,
                 int v_stride, std::uint32_t width, std::uint32_t height, std::uint32_t* out);

// `shown` is at or after `since` in wrapping 32-bit order.
constexpr bool frame_at_or_after(std::uint32_t shown, std::uint32_t since) noexcept {
  return static_cast<std::int32_t>(shown - since) >= 0;
}

class ViewerDecoder {
 public:
  struct Options {
    // Convert every decoded picture to RGB (off for a run without a window).
    bool convert = true;
    // ORed into every converted pixel: the top byte the window wants (0 or 0xFF000000).
    std::uint32_t top_bits = 0;
    // The conversion's variant (the best of this processor unless a measurement wants another).
    SimdPath simd = detected_simd_path();
  };

  // Creates the VP8 decoder ("vpx_codec_dec_init_ver" with libvpx's text on failure). The
  // stall clock starts now.
  static Result<std::unique_ptr<ViewerDecoder>> create(std::shared_ptr<VideoReceiveStats> stats, LineSink lines,
                                                       Clock& clock, Options options);
  ~ViewerDecoder();
  ViewerDecoder(const ViewerDecoder&) = delete;
  ViewerDecoder& operator=(const ViewerDecoder&) = delete;

  // A batch: all frames found waiting are taken one after the other. `waiting` is the number
  // of frames queued when the batch began.
  void begin_batch(std::size_t waiting);
  // Takes one frame. Bad or undecodable frames are dropped (the stream is then out of sync);
  // an error ends the run: an image that is not I420, or a picture above 4096 × 4096.
  Status take(const ReceivedFrame& frame);
  // Ends the batch and raises the peak decode time and peak backlog. True when a picture was
  // converted in this batch.
  bool end_batch();

  // A frame dropped unseen (the window is minimised): the stream's SSRC still follows it.
  void follow(const ReceivedFrame& frame) noexcept { ssrc_ = frame.ssrc; }
  // The picture area was cleared (minimised or restored): wait for a key frame.
  void lose_picture() noexcept {
    synced_ = false;
    picture_seen_ = false;
  }

  // When the stream is out of sync, or no picture came for more than 3 s, and its SSRC is known,
  // at most every 300 ms: the SSRC to ask a key frame of. The request counts as sent.
  std::optional<std::uint32_t> key_frame_request_due();
  // The agent asked for a fresh picture: the SSRC when it is known and no request was sent in the
  // last 300 ms. The request counts as sent.
  std::optional<std::uint32_t> key_frame_request_now();
  // No picture was decoded for more than 3 s.
  bool key_frame_stalled() const noexcept { return clock_.now() - last_picture_ > kPictureStallLimit; }

  bool synced() const noexcept { return synced_; }
  // A picture was decoded in this run.
  bool picture_seen() const noexcept { return picture_seen_; }
  // The frame number (RTP timestamp) of the last frame that produced a picture; 0 before any.
  std::uint32_t shown_frame() const noexcept { return shown_frame_; }
  // The SSRC of the last frame taken; 0 before any.
  std::uint32_t stream_ssrc() const noexcept { return ssrc_; }
  // The last converted picture.
  const RgbPicture& picture() const noexcept { return picture_; }

 private:
  struct Codec;
  ViewerDecoder(std::unique_ptr<Codec> codec, std::shared_ptr<VideoReceiveStats> stats, LineSink lines, Clock& clock,
                Options options);

  std::unique_ptr<Codec> codec_;
  std::shared_ptr<VideoReceiveStats> stats_;
  LineSink lines_;
  Clock& clock_;
  Options options_;

  bool synced_ = false;
  bool picture_seen_ = false;
  bool first_picture_ = true;
  std::uint32_t shown_frame_ = 0;
  std::uint32_t ssrc_ = 0;
  Clock::TimePoint last_picture_;
  std::optional<Clock::TimePoint> last_request_;
  RgbPicture picture_;
  // The picture buffers: the current picture's and those the window may still hold.
  std::vector<std::shared_ptr<std::vector<std::uint32_t>>> buffers_;
  std::shared_ptr<std::vector<std::uint32_t>> free_buffer();

  // The batch in progress.
  Clock::TimePoint batch_start_{};
  std::size_t batch_waiting_ = 0;
  std::uint64_t batch_pictures_ = 0;
  bool batch_converted_ = false;
};

}  // namespace tir
