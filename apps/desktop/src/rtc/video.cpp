#include "rtc/video.h"

#include <utility>

namespace tir {

void VideoReceiveStats::set_waker(std::function<void(std::uint32_t)> waker) {
  std::lock_guard lock(waker_mu_);
  waker_ = std::move(waker);
}

void VideoReceiveStats::wake_viewer() {
  const std::uint32_t token = wake_token.exchange(0);
  if (token == 0) return;
  std::lock_guard lock(waker_mu_);
  if (waker_) waker_(token);
}

void VideoReceiveStats::raise(std::atomic<std::uint64_t>& peak, std::uint64_t value) noexcept {
  std::uint64_t cur = peak.load(std::memory_order_relaxed);
  while (cur < value && !peak.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
  }
}

bool Vp8FrameAssembler::deliverable(std::uint32_t ts) const noexcept {
  return !last_delivered_ || rtp_ts_newer(ts, *last_delivered_);
}

void Vp8FrameAssembler::note_loss() noexcept { note_gap(); }

void Vp8FrameAssembler::note_gap() noexcept {
  // The lost packet comes after every packet taken so far: a frame in progress may still be
  // whole, and only the frames after it are marked.
  if (group_ts_) {
    pending_gap_ = true;
  } else {
    gap_ = true;
  }
}

bool Vp8FrameAssembler::take_seq(std::uint16_t seq) {
  if (!newest_seq_ || rtp_seq_newer(seq, *newest_seq_)) {
    // Numbers skipped on the way were not taken in this round of the 16-bit space.
    if (newest_seq_) {
      for (auto s = static_cast<std::uint16_t>(*newest_seq_ + 1); s != seq; ++s) seen_.reset(s);
    }
    newest_seq_ = seq;
    seen_.set(seq);
    return true;
  }
  if (seen_.test(seq)) return false;
  seen_.set(seq);
  return true;
}

AssemblyOutput Vp8FrameAssembler::push(const RtpView& p) {
  AssemblyOutput out;
  if (!take_seq(p.seq)) return out;  // an exact duplicate: neither a loss nor a new packet
  builder_push(p, out);
  direct_push(p, out);
  return out;
}

void Vp8FrameAssembler::builder_push(const RtpView& p, AssemblyOutput& out) {
  bool seq_gap = false;
  if (last_seq_) {
    if (!rtp_seq_newer(p.seq, *last_seq_)) {
      // A packet older than one already taken: too late for its frame.
      if (!p.padding_only) ++discarded_;
      return;
    }
    seq_gap = p.seq != static_cast<std::uint16_t>(*last_seq_ + 1);
  }
  last_seq_ = p.seq;
  if (p.padding_only) {  // keeps the sequence continuous, belongs to no frame
    if (seq_gap) note_gap();
    return;
  }

  if (abandoned_ts_) {
    if (!rtp_ts_newer(p.timestamp, *abandoned_ts_)) {
      ++discarded_;  // the rest of the frame given up on, or an older one
      if (seq_gap) note_gap();
      return;
    }
    abandoned_ts_.reset();
  }
  if (group_ts_ && p.timestamp != *group_ts_) {
    if (!rtp_ts_newer(p.timestamp, *group_ts_)) {
      ++discarded_;  // a packet of an older frame arriving after a newer one began
      if (seq_gap) note_gap();
      return;
    }
    builder_finish(out);
  }
  // A gap before this packet: inside the frame in progress, or between the frame just released
  // and this one.
  if (seq_gap) note_gap();
  group_ts_ = p.timestamp;
  Held h{p.seq, p.marker, false, false, false, {}};
  if (auto chunk = vp8_frame_chunk(p.marker, p.payload)) {
    h.valid = true;
    h.frame_start = chunk->frame_start();
    h.data.assign(chunk->data.begin(), chunk->data.end());
  }
  if (group_.size() >= kMaxFramePackets || group_bytes_ + h.data.size() > kMaxFrameBytes) {
    // Past the bounds: the frame is given up and nothing more of it is held.
    discarded_ += group_.size() + 1;
    abandoned_ts_ = group_ts_;
    std::vector<Held>().swap(group_);
    group_bytes_ = 0;
    group_ts_.reset();
    if (std::exchange(pending_gap_, false)) gap_ = true;
    return;
  }
  group_bytes_ += h.data.size();
  group_.push_back(std::move(h));
}

void Vp8FrameAssembler::builder_finish(AssemblyOutput& out) {
  bool complete = !group_.empty() && group_.front().valid && group_.front().frame_start &&
                  group_.back().marker;
  std::size_t total = 0;
  for (std::size_t i = 0; complete && i < group_.size(); ++i) {
    const Held& h = group_[i];
    if (!h.valid || (i > 0 && h.seq != static_cast<std::uint16_t>(group_[i - 1].seq + 1))) complete = false;
    total += h.data.size();
  }

  if (!complete) {
    discarded_ += group_.size();
  } else if (deliverable(*group_ts_)) {
    auto data = std::make_shared<std::vector<std::uint8_t>>();
    data->reserve(total);
    for (const Held& h : group_) data->insert(data->end(), h.data.begin(), h.data.end());
    const std::uint64_t lost = discarded_ > discarded_padding_ ? discarded_ - discarded_padding_ : 0;
    ReceivedFrame f;
    f.data = std::move(data);
    f.rtp_timestamp = *group_ts_;
    f.ssrc = ssrc_;
    f.after_loss = lost > 0 || gap_;
    out.packets_lost += lost;
    out.frames.push_back(std::move(f));
    last_delivered_ = *group_ts_;
    discarded_ = discarded_padding_ = 0;
    gap_ = false;
  }
  // A complete frame that the direct path delivered already is dropped here; a loss noted
  // before it stays pending for the next frame this builder releases. A loss seen while this
  // frame was in progress belongs to the frames after it.
  group_.clear();
  group_bytes_ = 0;
  group_ts_.reset();
  if (std::exchange(pending_gap_, false)) gap_ = true;
}

void Vp8FrameAssembler::direct_push(const RtpView& p, AssemblyOutput& out) {
  if (p.padding_only) return;
  const std::optional<SeqTs> prev_marker = last_marker_;
  if (p.marker) last_marker_ = SeqTs{p.seq, p.timestamp};

  auto chunk = vp8_frame_chunk(p.marker, p.payload);
  if (!chunk) return;

  if (chunk->frame_start()) {
    assembly_.clear();
    assembly_packets_ = 0;
    // A frame the builder discarded and has not yet reported keeps the direct path off, so the
    // frame after it always comes from the builder, marked. A loss merely noted does not: the
    // sequence check below shows whether anything is missing since the last delivered frame.
    const bool discard_pending = discarded_ > discarded_padding_;
    const bool eligible =
        !discard_pending &&
        (prev_marker ? (static_cast<std::uint16_t>(prev_marker->seq + 1) == p.seq && last_delivered_ &&
                        *last_delivered_ == prev_marker->ts)
                     : !last_delivered_);
    expected_next_.reset();
    if (!eligible) return;
  } else {
    const std::optional<SeqTs> expected = std::exchange(expected_next_, std::nullopt);
    if (!expected || expected->seq != p.seq || expected->ts != p.timestamp) return;
  }
  if (assembly_.size() + chunk->data.size() > kMaxFrameBytes || assembly_packets_ >= kMaxFramePackets) {
    std::vector<std::uint8_t>().swap(assembly_);
    assembly_packets_ = 0;
    expected_next_.reset();
    return;
  }
  assembly_.insert(assembly_.end(), chunk->data.begin(), chunk->data.end());
  ++assembly_packets_;
  if (!p.marker) {
    expected_next_ = SeqTs{static_cast<std::uint16_t>(p.seq + 1), p.timestamp};
    return;
  }
  if (!deliverable(p.timestamp)) return;
  last_delivered_ = p.timestamp;
  ReceivedFrame f;
  f.data = std::make_shared<const std::vector<std::uint8_t>>(std::exchange(assembly_, {}));
  f.rtp_timestamp = p.timestamp;
  f.ssrc = ssrc_;
  f.after_loss = false;
  out.frames.push_back(std::move(f));
  // Every packet from the last delivered frame to this one arrived: nothing noted before is a
  // loss between them.
  gap_ = false;
  pending_gap_ = false;
}

}  // namespace tir
