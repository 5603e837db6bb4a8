#include "screen/vp8_encoder.h"

#include <cstring>
#include <string>

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

namespace tir {

namespace {

constexpr std::uint32_t kSmallPicture = 921'600;  // 1280 × 720

// An error naming the libvpx call, with libvpx's text and detail as causes.
Error vpx_error(const char* call, vpx_codec_ctx_t* ctx, vpx_codec_err_t err) {
  Error e(call);
  std::move(e).with_cause(vpx_codec_err_to_string(err));
  if (ctx) {
    if (const char* detail = vpx_codec_error_detail(ctx); detail && *detail) std::move(e).with_cause(detail);
  }
  return e;
}

Status check_config(const Vp8Config& c) {
  auto invalid = [](const char* what) { return fail(Error("vpx_codec_enc_init_ver").with_cause(what)); };
  if (c.bitrate < 1000 || c.bitrate > 1'000'000'000) return invalid("bitrate out of range");
  if (c.timebase_num == 0 || c.timebase_den == 0 || c.timebase_num > 1'000'000'000 || c.timebase_den > 1'000'000'000) {
    return invalid("frame rate out of range");
  }
  if (c.max_quantizer > 63) return invalid("maximum quantizer above 63");
  if (c.min_quantizer > c.max_quantizer) return invalid("minimum quantizer above the maximum");
  if (c.cq_level > 63) return invalid("CQ level above 63");
  return {};
}

}  // namespace

Vp8Config vp8_config_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                         bool constant_bitrate) noexcept {
  const bool small = static_cast<std::uint64_t>(width) * height <= kSmallPicture;
  Vp8Config c;
  c.width = width;
  c.height = height;
  c.timebase_num = 1;
  c.timebase_den = fps;
  c.bitrate = bitrate;
  c.constant_bitrate = constant_bitrate;
  c.min_quantizer = constant_bitrate ? 16 : 0;
  c.max_quantizer = 63;
  c.cq_level = 10;
  c.cpu_used = small ? 10 : 8;
  c.threads = small ? 1 : 2;
  c.error_resilient = true;
  if (constant_bitrate) c.max_intra_bitrate_pct = 200;
  return c;
}

struct Vp8Encoder::Impl {
  Vp8Config config;
  vpx_codec_ctx_t ctx{};
  vpx_codec_enc_cfg_t cfg{};
  vpx_image_t image{};
  bool ctx_live = false;
  bool image_live = false;
  std::uint64_t frames = 0;

  ~Impl() {
    if (image_live) vpx_img_free(&image);
    if (ctx_live) vpx_codec_destroy(&ctx);
  }
};

Vp8Encoder::Vp8Encoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Vp8Encoder::Vp8Encoder(Vp8Encoder&&) noexcept = default;
Vp8Encoder& Vp8Encoder::operator=(Vp8Encoder&&) noexcept = default;
Vp8Encoder::~Vp8Encoder() = default;

Result<Vp8Encoder> Vp8Encoder::create(const Vp8Config& config) {
  if (auto ok = check_config(config); !ok) return fail(ok.error());
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  vpx_codec_iface_t* iface = vpx_codec_vp8_cx();
  if (auto err = vpx_codec_enc_config_default(iface, &impl->cfg, 0); err != VPX_CODEC_OK) {
    return fail(vpx_error("vpx_codec_enc_config_default", nullptr, err));
  }
  vpx_codec_enc_cfg_t& cfg = impl->cfg;
  cfg.g_w = config.width;
  cfg.g_h = config.height;
  cfg.g_timebase.num = static_cast<int>(config.timebase_num);
  cfg.g_timebase.den = static_cast<int>(config.timebase_den);
  cfg.rc_target_bitrate = config.target_kbps();
  cfg.rc_end_usage = config.constant_bitrate ? VPX_CBR : VPX_VBR;
  cfg.rc_min_quantizer = config.min_quantizer;
  cfg.rc_max_quantizer = config.max_quantizer;
  cfg.g_threads = config.threads;
  cfg.g_error_resilient = config.error_resilient ? VPX_ERROR_RESILIENT_DEFAULT : 0;

  if (auto err = vpx_codec_enc_init(&impl->ctx, iface, &cfg, 0); err != VPX_CODEC_OK) {
    return fail(vpx_error("vpx_codec_enc_init_ver", &impl->ctx, err));
  }
  impl->ctx_live = true;
  auto control = [&](int id, auto value) -> Status {
    if (auto err = vpx_codec_control_(&impl->ctx, id, value); err != VPX_CODEC_OK) {
      return fail(vpx_error("vpx_codec_control_", &impl->ctx, err));
    }
    return {};
  };
  if (auto ok = control(VP8E_SET_CQ_LEVEL, static_cast<unsigned>(config.cq_level)); !ok) return fail(ok.error());
  if (auto ok = control(VP8E_SET_CPUUSED, config.cpu_used); !ok) return fail(ok.error());
  if (config.max_intra_bitrate_pct) {
    if (auto ok = control(VP8E_SET_MAX_INTRA_BITRATE_PCT, static_cast<unsigned>(*config.max_intra_bitrate_pct)); !ok) {
      return fail(ok.error());
    }
  }
  if (!vpx_img_alloc(&impl->image, VPX_IMG_FMT_I420, config.width, config.height, 1)) {
    return fail(Error("vpx_img_alloc").with_cause("image allocation failed"));
  }
  impl->image_live = true;
  return Vp8Encoder(std::move(impl));
}

Status Vp8Encoder::reconfigure(std::uint32_t target_bitrate, bool refine) {
  vpx_codec_enc_cfg_t next = impl_->cfg;
  next.rc_target_bitrate = target_bitrate / 1000;
  next.rc_max_quantizer = refine ? 12 : 63;
  if (impl_->config.constant_bitrate) next.rc_min_quantizer = refine ? 0 : 16;
  if (auto err = vpx_codec_enc_config_set(&impl_->ctx, &next); err != VPX_CODEC_OK) {
    return fail(vpx_error("vpx_codec_enc_config_set", &impl_->ctx, err));
  }
  impl_->cfg = next;
  return {};
}

Result<std::vector<Bytes>> Vp8Encoder::encode(const I420View& picture, bool key_frame) {
  vpx_image_t& img = impl_->image;
  const std::size_t w = img.d_w;
  const std::size_t h = img.d_h;
  const std::size_t cw = (w + 1) / 2;
  const std::size_t ch = (h + 1) / 2;
  if (picture.y.size() != w * h || picture.u.size() != cw * ch || picture.v.size() != cw * ch) {
    return fail(Error("vpx_codec_encode").with_cause("picture planes do not match the encoder's image"));
  }
  auto copy_plane = [](std::span<const std::uint8_t> src, std::size_t width, std::size_t rows, unsigned char* dst,
                       int stride) {
    for (std::size_t r = 0; r < rows; ++r) std::memcpy(dst + r * static_cast<std::size_t>(stride), src.data() + r * width, width);
  };
  copy_plane(picture.y, w, h, img.planes[VPX_PLANE_Y], img.stride[VPX_PLANE_Y]);
  copy_plane(picture.u, cw, ch, img.planes[VPX_PLANE_U], img.stride[VPX_PLANE_U]);
  copy_plane(picture.v, cw, ch, img.planes[VPX_PLANE_V], img.stride[VPX_PLANE_V]);

  const vpx_enc_frame_flags_t flags = key_frame ? VPX_EFLAG_FORCE_KF : 0;
  const auto pts = static_cast<vpx_codec_pts_t>(impl_->frames);
  if (auto err = vpx_codec_encode(&impl_->ctx, &img, pts, 1, flags, VPX_DL_REALTIME); err != VPX_CODEC_OK) {
    return fail(vpx_error("vpx_codec_encode", &impl_->ctx, err));
  }
  ++impl_->frames;
  std::vector<Bytes> packets;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&impl_->ctx, &iter)) {
    if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto* data = static_cast<const unsigned char*>(pkt->data.frame.buf);
    packets.emplace_back(data, data + pkt->data.frame.sz);
  }
  return packets;
}

const Vp8Config& Vp8Encoder::config() const noexcept { return impl_->config; }
Vp8Encoder::Rate Vp8Encoder::rate() const noexcept {
  return Rate{impl_->cfg.rc_target_bitrate, impl_->cfg.rc_min_quantizer, impl_->cfg.rc_max_quantizer};
}
std::uint64_t Vp8Encoder::frames_encoded() const noexcept { return impl_->frames; }

}  // namespace tir
