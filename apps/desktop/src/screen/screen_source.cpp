#include "screen/screen_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "screen/picture_diff.h"

namespace tir {

using namespace screen_timing;

namespace {

bool passed(const ScreenSource::Instant& until, Clock::TimePoint now) { return !until || *until <= now; }

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

std::size_t pixel_count(const ScreenSource& s) { return static_cast<std::size_t>(s.width) * s.height; }

Status check_surface_size(std::uint32_t w, std::uint32_t h) {
  const bool ok = w >= 2 && w <= 3840 && h >= 2 && h <= 3840 && static_cast<std::uint64_t>(w) * h <= 3840ull * 2160;
  if (!ok) return fail(Error::condition_failed(kSurfaceSizeCondition));
  return {};
}

void fill_fixture(ScreenSource& s) {
  s.frame.resize(pixel_count(s));
  for (std::uint32_t y = 0; y < s.height; ++y) {
    std::uint32_t* row = s.frame.data() + static_cast<std::size_t>(y) * s.width;
    if (!s.monitor.primary) {
      std::fill(row, row + s.width, kFixtureOtherColour);
      continue;
    }
    std::fill(row, row + s.width / 2, kFixturePrimaryLeftColour);
    std::fill(row + s.width / 2, row + s.width, kFixturePrimaryRightColour);
  }
}

}  // namespace

Result<std::unique_ptr<ScreenSource>> create_screen_source(const EncoderRequest& request, const Monitor& monitor,
                                                          bool fixture) {
  const OutputSize out = encoder_output_size(monitor.width, monitor.height, request.size_class);
  auto encoder =
      Vp8Encoder::create(vp8_config_for(out.width, out.height, request.fps, request.bitrate, request.constant_bitrate));
  if (!encoder) return fail(encoder.error());
  auto s = std::make_unique<ScreenSource>(std::move(*encoder));
  s->monitor = monitor;
  s->width = out.width;
  s->height = out.height;
  s->previous.assign(pixel_count(*s), 0);
  s->y_plane.assign(pixel_count(*s), 0);
  s->u_plane.assign(pixel_count(*s) / 4, 0);
  s->v_plane.assign(pixel_count(*s) / 4, 0);
  s->fps = request.fps;
  s->bitrate = request.bitrate;
  s->size_class = request.size_class;
  s->refine_allowed = request.refine_allowed;
  s->constant_bitrate = request.constant_bitrate;
  s->configured_bitrate = request.bitrate;
  s->fixture = fixture;
  return s;
}

bool screen_source_still(const ScreenSource& s, Clock::TimePoint now) {
  return s.last_change && now - *s.last_change >= kStillAfter && passed(s.input_quiet_until, now) && !s.refine_at;
}

bool screen_capture_wanted(const ScreenSource& s, Clock::TimePoint now) {
  if (s.blank_shown) return false;
  return s.last_encoded && !screen_source_still(s, now);
}

void screen_note_input_activity(ScreenSource& s, Clock::TimePoint now) {
  if (passed(s.input_quiet_until, now) && s.fps > 1) s.next_due = now;
  s.input_quiet_until = now + kInputQuiet;
}

void screen_schedule_next(ScreenSource& s, Clock::TimePoint t, Clock::Duration spent, std::size_t requests) {
  Clock::Duration d =
      std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(1.0 / std::max<std::uint32_t>(s.fps, 1)));
  const bool input_quiet = s.input_quiet_until && *s.input_quiet_until > t;
  if (!s.last_dirty && !s.key_frame_pending && !input_quiet) {
    if ((s.last_change && t - *s.last_change >= kSettlingAfter) || s.refine_configured) d = std::max(d, kSettlingSpacing);
    if (s.last_change && t - *s.last_change >= kStillAfter && !s.refine_at) {
      // A grab at the monitor's own size can probe half the screen; a scaled one cannot.
      const bool unscaled = s.surface && static_cast<std::int64_t>(s.width) == s.monitor.width &&
                            static_cast<std::int64_t>(s.height) == s.monitor.height;
      d = std::max(d, unscaled ? kRestingSpacingUnscaled : kRestingSpacingScaled);
    }
  }
  Clock::TimePoint next = (s.next_due ? std::min(t, *s.next_due) : t) + d;
  if (s.refine_at && *s.refine_at > t) next = std::min(next, *s.refine_at);
  const auto budget = t +
                      std::chrono::duration_cast<Clock::Duration>(spent * kCpuBudgetFactor * static_cast<double>(requests)) +
                      kCpuBudgetSlack;
  s.next_due = std::max(next, budget);
}

Result<EncodedPackets> screen_capture_frame(ScreenSource& s, ScreenCapture& screen, bool force_key_frame,
                                            bool key_frame_requested, std::uint32_t target_bitrate,
                                            Clock::TimePoint now, bool blank) {
  auto encode = [&] { return screen_encode_step(s, force_key_frame, key_frame_requested, target_bitrate, now, blank, nullptr); };
  if (blank) {
    if (s.blank_shown && s.last_encoded) return encode();
    s.surface.reset();
    s.frame.assign(pixel_count(s), kBlankColour);
    return encode();
  }
  if (s.fixture) {
    fill_fixture(s);
    return encode();
  }

  const bool probe_allowed = !force_key_frame && !key_frame_requested && !s.key_frame_pending && !s.borrowed_frame &&
                             screen_source_still(s, now) && s.last_encoded && !s.blank_shown;
  if (!s.surface) {
    if (auto ok = check_surface_size(s.width, s.height); !ok) return fail(ok.error());
    auto made = screen.create_surface(s.width, s.height);
    if (!made) return fail(made.error());
    s.surface = std::move(*made);
    s.next_probe = ProbeHalf::Top;
  }
  if (!screen.monitor_unchanged(s.monitor)) return fail(std::string(kMonitorChangedText));

  const Monitor& m = s.monitor;
  const bool same_size = static_cast<std::int64_t>(s.surface->width()) == m.width &&
                         static_cast<std::int64_t>(s.surface->height()) == m.height;
  if (same_size && probe_allowed && s.previous.size() == pixel_count(s)) {
    // Still screen: grab one half, alternating, and skip the full grab while it is unchanged.
    const std::uint32_t h = s.height;
    const bool top = s.next_probe == ProbeHalf::Top;
    const std::uint32_t first = top ? 0 : h / 2;
    const std::uint32_t count = top ? h / 2 : h - h / 2;
    s.next_probe = top ? ProbeHalf::Bottom : ProbeHalf::Top;
    if (auto ok = s.surface->grab_rows(m, first, count); !ok) return fail(ok.error());
    const std::size_t at = static_cast<std::size_t>(first) * s.width;
    const std::size_t n = static_cast<std::size_t>(count) * s.width;
    if (std::memcmp(s.surface->pixels().data() + at, s.previous.data() + at, n * 4) == 0) return encode();
  }
  if (auto ok = s.surface->grab(m); !ok) return fail(ok.error());
  return encode();
}

Result<EncodedPackets> screen_encode_step(ScreenSource& s, bool force_key_frame, bool key_frame_requested,
                                          std::uint32_t target_bitrate, Clock::TimePoint now, bool blank,
                                          const ScreenSource* donor) {
  if (donor && (donor->width != s.width || donor->height != s.height || donor->previous.size() != pixel_count(s))) {
    return fail(Error::condition_failed("donor.width == width && donor.height == height"));
  }
  const std::size_t n = pixel_count(s);
  if (s.width % 2 != 0 || s.height % 2 != 0 || s.previous.size() != n || s.y_plane.size() != n ||
      s.u_plane.size() != n / 4 || s.v_plane.size() != n / 4) {
    return fail(Error::condition_failed("buffers of width × height, both even"));
  }
  std::span<const std::uint32_t> picture;
  if (donor) {
    picture = donor->previous;
  } else if (s.surface) {
    picture = s.surface->pixels();
  } else {
    picture = s.frame;
  }
  s.borrowed_frame = donor != nullptr;
  if (picture.size() != pixel_count(s)) return fail(Error::condition_failed("picture.len() == width * height"));

  // Change detection and conversion.
  std::uint32_t changed = 0;
  if (!(blank && s.blank_shown && s.last_encoded)) {
    const ConstPlanes donor_planes = donor ? ConstPlanes{donor->y_plane, donor->u_plane, donor->v_plane} : ConstPlanes{};
    changed = detect_and_convert(picture, s.previous, Planes{s.y_plane, s.u_plane, s.v_plane}, s.width, s.height,
                                 s.last_encoded.has_value(), donor ? &donor_planes : nullptr, detected_simd_path());
  }

  // A key-frame request stays pending until a key frame comes out.
  if (key_frame_requested) s.key_frame_pending = true;
  s.blank_shown = blank;
  // Runs of changes.
  if (changed > 0) {
    if (!s.last_change || now - *s.last_change > kNewRunGap) s.change_run_start = now;
    s.last_change = now;
    s.changed_since_refine = saturating_add(s.changed_since_refine, changed);
  }
  const std::uint32_t changed_since_refine = s.changed_since_refine;
  const std::uint32_t threshold = static_cast<std::uint32_t>(pixel_count(s) / 8);
  // Refinement scheduling: every further change pushes it back.
  if (blank) {
    s.refine_at.reset();
    s.last_refine.reset();
  } else if (changed > 0 && s.refine_allowed && (s.changed_since_refine >= threshold || !s.last_refine)) {
    Clock::TimePoint at = now + kRefineDelay;
    if (s.last_refine) at = std::max(at, *s.last_refine + kRefineSpacing);
    s.refine_at = at;
  }
  // Refinement due.
  bool refine_due = s.refine_at && now >= *s.refine_at && (!s.last_key_frame || now - *s.last_key_frame >= kRefineAfterKeyFrame);
  // A long run of changes drops a due refinement whose last frame fitted the budget.
  if (s.change_run_start && s.last_change && *s.last_change - *s.change_run_start >= kLongRun && refine_due) {
    const std::uint32_t budget = s.bitrate / (std::max<std::uint32_t>(s.fps, 1) * 8);
    if (s.last_frame_bytes <= budget) {
      refine_due = false;
      s.refine_at.reset();
      s.last_refine = now;
      s.changed_since_refine = 0;
    }
  }
  // Still.
  const bool still = screen_source_still(s, now);
  // Key frame.
  const std::optional<Clock::Duration> since_key =
      s.last_key_frame ? std::optional<Clock::Duration>(now - *s.last_key_frame) : std::nullopt;
  bool key = force_key_frame || refine_due || !since_key;
  if (!key) {
    if (s.key_frame_pending) {
      key = *since_key >= kRequestedKeyFrameGap;
    } else {
      const Clock::Duration periodic = still                ? kKeyFrameStill
                                       : !s.constant_bitrate ? kKeyFrameMovingVbr
                                       : s.fps < 11          ? kKeyFrameMovingCbrSlow
                                                             : kKeyFrameMovingCbr;
      key = *since_key >= periodic;
    }
  }
  // Least gap before an unchanged frame.
  const Clock::Duration gap = still                                                  ? kGapStill
                              : s.refine_allowed && since_key && *since_key < kRecentKeyFrame ? kGapRefining
                                                                                     : kGapMoving;
  // Nothing to send.
  if (changed == 0 && !key && !s.last_dirty && s.last_encoded && now - *s.last_encoded < gap) return EncodedPackets{};
  // Refinement setting: stays until the changes since the refinement reach the threshold.
  const bool refine = refine_due || (changed_since_refine < threshold && s.refine_configured && !blank);
  // Reconfiguration only on a change.
  if (target_bitrate != s.configured_bitrate || refine != s.refine_configured) {
    if (auto ok = s.encoder.reconfigure(target_bitrate, refine); !ok) return fail(ok.error());
    s.configured_bitrate = target_bitrate;
    s.refine_configured = refine;
  }
  // Encode and collect the frame packets.
  auto packets = s.encoder.encode(I420View{s.y_plane, s.u_plane, s.v_plane}, key);
  if (!packets) return fail(packets.error());
  // No packet: as if nothing changed.
  if (packets->empty()) return EncodedPackets{};
  // Packets out: the frame's bookkeeping.
  if (changed > 0) {
    std::uint64_t total = 0;
    for (const Bytes& p : *packets) total += p.size();
    s.last_frame_bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
  }
  if (refine_due) {
    s.refine_at.reset();
    s.changed_since_refine = 0;
    s.last_refine = now;
  }
  s.last_encoded = now;
  s.last_dirty = changed > 0 || key;
  if (key) {
    s.last_key_frame = now;
    s.key_frame_pending = false;
  }
  return std::move(*packets);
}

Result<EncodedPackets> screen_encode_external_frame(ScreenSource& s, std::span<const std::uint32_t> picture,
                                                    bool force_key_frame, bool key_frame_requested,
                                                    std::uint32_t target_bitrate, Clock::TimePoint now) {
  const Monitor& m = s.monitor;
  if (m.width < 0 || m.height < 0 ||
      static_cast<std::uint64_t>(m.width) * static_cast<std::uint64_t>(m.height) != picture.size()) {
    return fail(std::string(kExternalSizeChangedText));
  }
  const auto mw = static_cast<std::uint32_t>(m.width);
  const auto mh = static_cast<std::uint32_t>(m.height);
  s.frame.resize(pixel_count(s));
  if (mw == s.width && mh == s.height) {
    std::copy(picture.begin(), picture.end(), s.frame.begin());
  } else {
    for (std::uint32_t y = 0; y < s.height; ++y) {
      const std::uint32_t* src = picture.data() + static_cast<std::size_t>(static_cast<std::uint64_t>(mh) * y / s.height) * mw;
      std::uint32_t* dst = s.frame.data() + static_cast<std::size_t>(y) * s.width;
      for (std::uint32_t x = 0; x < s.width; ++x) dst[x] = src[static_cast<std::uint64_t>(x) * mw / s.width];
    }
  }
  return screen_encode_step(s, force_key_frame, key_frame_requested, target_bitrate, now, false, nullptr);
}

std::string screen_monitor_label(const Monitor& m) {
  const std::string size = std::to_string(m.width) + "×" + std::to_string(m.height);
  const std::string_view id = m.id;
  if (id.size() >= 8 && id.starts_with("CONSOLE-")) return "Windows 화면 · " + size;
  std::string_view rest = id;
  if (rest.starts_with("DISPLAY")) rest.remove_prefix(7);
  std::string label = "모니터 ";
  label.append(rest);
  if (m.primary) label += " (주 모니터)";
  label += " · ";
  label += size;
  return label;
}

void prune_monitor_capture_states(CaptureSources& sources, const std::vector<Monitor>& monitors) {
  std::erase_if(sources, [&](const auto& entry) {
    const ScreenSource& s = *entry.second;
    return std::find(monitors.begin(), monitors.end(), s.monitor) == monitors.end();
  });
}

}  // namespace tir
