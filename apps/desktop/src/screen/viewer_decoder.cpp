#include "screen/viewer_decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include <immintrin.h>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

namespace tir {

namespace {

std::uint8_t clamp_byte(int v) noexcept { return static_cast<std::uint8_t>(std::min(std::max(v, 0), 255)); }

// A key frame's header: the start code 9D 01 2A after the 3-byte frame tag, then 14-bit width
// and height (little-endian, the top two bits are scaling).
bool key_frame_header_valid(const std::vector<std::uint8_t>& d) noexcept {
  if (d.size() < 10) return false;
  if (d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return false;
  const std::uint32_t w = (d[6] | (static_cast<std::uint32_t>(d[7]) << 8)) & 0x3FFF;
  const std::uint32_t h = (d[8] | (static_cast<std::uint32_t>(d[9]) << 8)) & 0x3FFF;
  return w >= 1 && w <= kMaxVideoSide && h >= 1 && h <= kMaxVideoSide;
}

}  // namespace

void write_stdout_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

namespace {

// One pixel from its luma and its chroma sample's three terms (409 E, −100 D − 208 E, 516 D).
inline std::uint32_t rgb_pixel(std::uint8_t y, int re, int gde, int bd, std::uint32_t top) noexcept {
  const int c = 298 * y - 4640;
  const std::uint32_t r = clamp_byte((c + re) >> 8);
  const std::uint32_t g = clamp_byte((c + gde) >> 8);
  const std::uint32_t b = clamp_byte((c + bd) >> 8);
  return (r << 16) | (g << 8) | b | top;
}

// From column `from` (even) to the end of the row; the two pixels of a pair share their chroma terms.
void i420_row_scalar(const std::uint8_t* yr, const std::uint8_t* ur, const std::uint8_t* vr, std::uint32_t from,
                     std::uint32_t width, std::uint32_t* o, std::uint32_t top) {
  for (std::uint32_t x = from; x < width; x += 2) {
    const int d = ur[x / 2] - 128;
    const int e = vr[x / 2] - 128;
    const int re = 409 * e, gde = -100 * d - 208 * e, bd = 516 * d;
    o[x] = rgb_pixel(yr[x], re, gde, bd, top);
    if (x + 1 < width) o[x + 1] = rgb_pixel(yr[x + 1], re, gde, bd, top);
  }
}

// (v >> 8) clamped to 0..255 in each 32-bit lane.
__attribute__((target("avx2"))) inline __m256i shift_clamp8(__m256i v) {
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(v, 8), _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight pixels in 32-bit lanes: the same integer formula, so the same results. `y`, `d` and `e`
// hold Y, U − 128 and V − 128 per pixel.
__attribute__((target("avx2"))) inline __m256i rgb8(__m256i y, __m256i d, __m256i e, __m256i top) {
  const __m256i c = _mm256_sub_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(298)), _mm256_set1_epi32(4640));
  const __m256i re = _mm256_mullo_epi32(e, _mm256_set1_epi32(409));
  const __m256i gd = _mm256_mullo_epi32(d, _mm256_set1_epi32(100));
  const __m256i ge = _mm256_mullo_epi32(e, _mm256_set1_epi32(208));
  const __m256i bd = _mm256_mullo_epi32(d, _mm256_set1_epi32(516));
  const __m256i r = shift_clamp8(_mm256_add_epi32(c, re));
  const __m256i g = shift_clamp8(_mm256_sub_epi32(_mm256_sub_epi32(c, gd), ge));
  const __m256i b = shift_clamp8(_mm256_add_epi32(c, bd));
  return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), _mm256_or_si256(b, top));
}

// Sixteen pixels per step (eight chroma samples, each widened to the two pixels that share it).
__attribute__((target("avx2"))) void i420_row_avx2(const std::uint8_t* yr, const std::uint8_t* ur,
                                                   const std::uint8_t* vr, std::uint32_t width, std::uint32_t* o,
                                                   std::uint32_t top) {
  const __m256i bias = _mm256_set1_epi32(128);
  const __m256i top8 = _mm256_set1_epi32(static_cast<int>(top));
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(yr + x));
    const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ur + x / 2));
    const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr + x / 2));
    const __m128i u16 = _mm_unpacklo_epi8(u8, u8);  // u0 u0 u1 u1 ... u7 u7
    const __m128i v16 = _mm_unpacklo_epi8(v8, v8);
    const __m256i ylo = _mm256_cvtepu8_epi32(y16);
    const __m256i yhi = _mm256_cvtepu8_epi32(_mm_srli_si128(y16, 8));
    const __m256i dlo = _mm256_sub_epi32(_mm256_cvtepu8_epi32(u16), bias);
    const __m256i dhi = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(u16, 8)), bias);
    const __m256i elo = _mm256_sub_epi32(_mm256_cvtepu8_epi32(v16), bias);
    const __m256i ehi = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(v16, 8)), bias);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), rgb8(ylo, dlo, elo, top8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x + 8), rgb8(yhi, dhi, ehi, top8));
  }
  i420_row_scalar(yr, ur, vr, x, width, o, top);
}

}  // namespace

void i420_to_rgb(const std::uint8_t* y, int y_stride, const std::uint8_t* u, int u_stride, const std::uint8_t* v,
                 int v_stride, std::uint32_t width, std::uint32_t height, std::uint32_t* out, SimdPath path,
                 std::uint32_t top) {
  const bool avx2 = path == SimdPath::Avx2;
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* yr = y + static_cast<std::ptrdiff_t>(row) * y_stride;
    const std::uint8_t* ur = u + static_cast<std::ptrdiff_t>(row / 2) * u_stride;
    const std::uint8_t* vr = v + static_cast<std::ptrdiff_t>(row / 2) * v_stride;
    std::uint32_t* o = out + static_cast<std::size_t>(row) * width;
    if (avx2) {
      i420_row_avx2(yr, ur, vr, width, o, top);
    } else {
      i420_row_scalar(yr, ur, vr, 0, width, o, top);
    }
  }
}

void i420_to_rgb(const std::uint8_t* y, int y_stride, const std::uint8_t* u, int u_stride, const std::uint8_t* v,
                 int v_stride, std::uint32_t width, std::uint32_t height, std::uint32_t* out) {
  i420_to_rgb(y, y_stride, u, u_stride, v, v_stride, width, height, out, detected_simd_path(), 0);
}

struct ViewerDecoder::Codec {
  vpx_codec_ctx_t ctx{};
  bool live = false;
  ~Codec() {
    if (live) vpx_codec_destroy(&ctx);
  }
};

ViewerDecoder::ViewerDecoder(std::unique_ptr<Codec> codec, std::shared_ptr<VideoReceiveStats> stats, LineSink lines,
                             Clock& clock, Options options)
    : codec_(std::move(codec)),
      stats_(std::move(stats)),
      lines_(std::move(lines)),
      clock_(clock),
      options_(options),
      last_picture_(clock.now()) {}

ViewerDecoder::~ViewerDecoder() = default;

Result<std::unique_ptr<ViewerDecoder>> ViewerDecoder::create(std::shared_ptr<VideoReceiveStats> stats, LineSink lines,
                                                             Clock& clock, Options options) {
  auto codec = std::make_unique<Codec>();
  if (auto err = vpx_codec_dec_init(&codec->ctx, vpx_codec_vp8_dx(), nullptr, 0); err != VPX_CODEC_OK) {
    Error e("vpx_codec_dec_init_ver");
    std::move(e).with_cause(vpx_codec_err_to_string(err));
    return fail(std::move(e));
  }
  codec->live = true;
  if (!stats) stats = std::make_shared<VideoReceiveStats>();
  if (!lines) lines = write_stdout_line;
  return std::unique_ptr<ViewerDecoder>(
      new ViewerDecoder(std::move(codec), std::move(stats), std::move(lines), clock, options));
}

void ViewerDecoder::begin_batch(std::size_t waiting) {
  batch_start_ = clock_.now();
  batch_waiting_ = waiting;
  batch_pictures_ = 0;
  batch_converted_ = false;
}

Status ViewerDecoder::take(const ReceivedFrame& frame) {
  ssrc_ = frame.ssrc;
  if (frame.after_loss) synced_ = false;
  static const std::vector<std::uint8_t> kEmpty;
  const std::vector<std::uint8_t>& data = frame.data ? *frame.data : kEmpty;
  if (data.empty()) {
    synced_ = false;
    return {};
  }
  if ((data[0] & 1) == 0) {
    if (!key_frame_header_valid(data)) {
      synced_ = false;
      return {};
    }
  } else if (data.size() < 3 || !synced_) {
    return {};
  }

  const bool was_synced = synced_;
  if (vpx_codec_decode(&codec_->ctx, data.data(), static_cast<unsigned>(data.size()), nullptr, 0) != VPX_CODEC_OK) {
    synced_ = false;
    return {};
  }
  vpx_codec_iter_t iter = nullptr;
  bool first_image = true;
  while (vpx_image_t* img = vpx_codec_get_frame(&codec_->ctx, &iter)) {
    if (first_image) shown_frame_ = frame.rtp_timestamp;
    if ((img->fmt & ~VPX_IMG_FMT_HIGHBITDEPTH) != VPX_IMG_FMT_I420) {
      return fail(Error("vpx_codec_get_frame").with_cause(std::string(kUnsupportedImageText)));
    }
    if (first_image && !was_synced && picture_seen_) lines_("VIDEO recovered");
    first_image = false;
    stats_->frames_decoded.fetch_add(1);
    last_picture_ = clock_.now();
    ++batch_pictures_;
    if (first_picture_) {
      lines_("VIDEO " + std::to_string(img->d_w) + "x" + std::to_string(img->d_h));
      first_picture_ = false;
    }
    if (img->d_w > kMaxVideoSide || img->d_h > kMaxVideoSide) return fail(std::string(kVideoTooLargeText));
    if (options_.convert) {
      picture_.buffer.reset();
      auto buffer = free_buffer();
      buffer->resize(static_cast<std::size_t>(img->d_w) * img->d_h);
      i420_to_rgb(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], img->planes[VPX_PLANE_U],
                  img->stride[VPX_PLANE_U], img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], img->d_w, img->d_h,
                  buffer->data(), options_.simd, options_.top_bits);
      picture_.width = img->d_w;
      picture_.height = img->d_h;
      picture_.buffer = std::move(buffer);
      batch_converted_ = true;
    }
    picture_seen_ = true;
    synced_ = true;
  }
  return {};
}

std::shared_ptr<std::vector<std::uint32_t>> ViewerDecoder::free_buffer() {
  for (const auto& b : buffers_) {
    if (b.use_count() == 1) {
      // The last other holder let go with a release decrement; this fence orders its reads of
      // the pixels before the writes that follow.
      std::atomic_thread_fence(std::memory_order_acquire);
      return b;
    }
  }
  // The window holds at most the picture it paints and the one waiting; a few more buffers
  // cover pictures converted within one batch.
  buffers_.push_back(std::make_shared<std::vector<std::uint32_t>>());
  return buffers_.back();
}

bool ViewerDecoder::end_batch() {
  if (batch_pictures_ > 0) {
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(clock_.now() - batch_start_).count();
    const auto per_picture = static_cast<std::uint64_t>(std::max<std::int64_t>(spent, 0)) / batch_pictures_;
    VideoReceiveStats::raise(stats_->peak_decode_us, per_picture);
  }
  VideoReceiveStats::raise(stats_->peak_backlog, batch_waiting_);
  return batch_converted_;
}

std::optional<std::uint32_t> ViewerDecoder::key_frame_request_due() {
  const auto now = clock_.now();
  const bool wanted = !synced_ || now - last_picture_ > kPictureStallLimit;
  if (!wanted || ssrc_ == 0) return std::nullopt;
  if (last_request_ && now - *last_request_ < kKeyFrameRequestGap) return std::nullopt;
  last_request_ = now;
  return ssrc_;
}

std::optional<std::uint32_t> ViewerDecoder::key_frame_request_now() {
  const auto now = clock_.now();
  if (ssrc_ == 0) return std::nullopt;
  if (last_request_ && now - *last_request_ < kKeyFrameRequestGap) return std::nullopt;
  last_request_ = now;
  return ssrc_;
}

}  // namespace tir
