// Frame assembly of received VP8: the direct path, the frame builder, loss marking, and the
// rule that a timestamp is delivered at most once.
#include "rtc/video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/heap.h"

namespace tir {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

// A stream of frames packetised the way the sending side does it.
class Stream {
 public:
  explicit Stream(std::uint16_t first_seq = 1000, std::uint32_t first_ts = 3000, std::size_t mtu = 100) {
    Vp8Packetizer::Options o;
    o.ssrc = 77;
    o.first_seq = first_seq;
    o.first_timestamp = first_ts;
    o.mtu = mtu;  // small packets: a 200-byte frame takes three
    p_ = Vp8Packetizer(o);
  }
  // The packets of one frame of `size` bytes with timestamp `ts`.
  std::vector<Bytes8> frame(std::uint32_t ts, std::size_t size, std::uint8_t seed) {
    p_.set_timestamp(ts);
    Bytes8 f(size);
    for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<std::uint8_t>(seed + i);
    last_frame_ = f;
    return *p_.packetize(f);
  }
  const Bytes8& last_frame() const { return last_frame_; }

 private:
  Vp8Packetizer p_{Vp8Packetizer::Options{}};
  Bytes8 last_frame_;
};

struct Collected {
  std::vector<ReceivedFrame> frames;
  std::uint64_t lost = 0;
};

void feed(Vp8FrameAssembler& a, const Bytes8& pkt, Collected& c) {
  auto v = rtp_parse(pkt);
  ASSERT_TRUE(v);
  auto out = a.push(*v);
  c.lost += out.packets_lost;
  for (auto& f : out.frames) c.frames.push_back(std::move(f));
}

void feed_all(Vp8FrameAssembler& a, const std::vector<Bytes8>& pkts, Collected& c) {
  for (const auto& p : pkts) feed(a, p, c);
}

TEST(FrameAssembly, InOrderFrameIsDeliveredAtItsMarkerAndOnlyOnce) {
  Stream s;
  Vp8FrameAssembler a(77);
  Collected c;
  auto f1 = s.frame(3000, 200, 1);
  ASSERT_EQ(f1.size(), 3u);
  const Bytes8 data1 = s.last_frame();
  feed(a, f1[0], c);
  feed(a, f1[1], c);
  EXPECT_TRUE(c.frames.empty());
  feed(a, f1[2], c);
  ASSERT_EQ(c.frames.size(), 1u);  // the direct path, with the marker packet
  EXPECT_EQ(*c.frames[0].data, data1);
  EXPECT_EQ(c.frames[0].rtp_timestamp, 3000u);
  EXPECT_EQ(c.frames[0].ssrc, 77u);
  EXPECT_FALSE(c.frames[0].after_loss);

  // The builder releases the same frame when the next one starts: not delivered again.
  auto f2 = s.frame(6000, 200, 2);
  feed_all(a, f2, c);
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[1].rtp_timestamp, 6000u);
  EXPECT_EQ(c.lost, 0u);
}

TEST(FrameAssembly, LostMiddlePacketDropsTheFrameAndMarksTheNext) {
  Stream s;
  Vp8FrameAssembler a(77);
  Collected c;
  feed_all(a, s.frame(3000, 200, 1), c);
  auto f2 = s.frame(6000, 200, 2);
  feed(a, f2[0], c);
  feed(a, f2[2], c);  // f2[1] never arrives
  ASSERT_EQ(c.frames.size(), 1u);
  auto f3 = s.frame(9000, 200, 3);
  const Bytes8 data3 = s.last_frame();
  feed_all(a, f3, c);
  // f3 cannot go the direct way (its predecessor was never delivered); the builder has it once
  // the next frame starts.
  ASSERT_EQ(c.frames.size(), 1u);
  auto f4 = s.frame(12000, 200, 4);
  feed(a, f4[0], c);
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[1].rtp_timestamp, 9000u);
  EXPECT_EQ(*c.frames[1].data, data3);
  EXPECT_TRUE(c.frames[1].after_loss);
  EXPECT_EQ(c.lost, 2u);  // the two packets of f2 that were discarded
  // Once the builder delivered, the direct path is eligible again.
  feed(a, f4[1], c);
  feed(a, f4[2], c);
  ASSERT_EQ(c.frames.size(), 3u);
  EXPECT_EQ(c.frames[2].rtp_timestamp, 12000u);
  EXPECT_FALSE(c.frames[2].after_loss);
}

TEST(FrameAssembly, WholeLostFrameMarksTheNextFrame) {
  Stream s;
  Vp8FrameAssembler a(77);
  Collected c;
  feed_all(a, s.frame(3000, 200, 1), c);
  (void)s.frame(6000, 200, 2);  // every packet of this frame is lost
  feed_all(a, s.frame(9000, 200, 3), c);
  feed(a, s.frame(12000, 200, 4)[0], c);
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[1].rtp_timestamp, 9000u);
  EXPECT_TRUE(c.frames[1].after_loss);  // nothing was discarded, but a sequence gap was seen
}

TEST(FrameAssembly, TransportLossNoticeMarksTheNextBuilderFrame) {
  Stream s;
  Vp8FrameAssembler a(77);
  Collected c;
  auto f1 = s.frame(3000, 200, 1);
  feed(a, f1[0], c);
  feed(a, f1[1], c);
  a.note_loss();  // the final packet was given up on
  feed_all(a, s.frame(6000, 50, 2), c);
  EXPECT_TRUE(c.frames.empty());  // no direct delivery while a loss is unreported
  feed(a, s.frame(9000, 50, 3)[0], c);
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0].rtp_timestamp, 6000u);
  EXPECT_TRUE(c.frames[0].after_loss);
  EXPECT_EQ(c.frames[1].rtp_timestamp, 9000u);  // single-packet frame, straight after
  EXPECT_FALSE(c.frames[1].after_loss);
}

TEST(FrameAssembly, StreamJoinedMidFrame) {
  Stream s;
  Vp8FrameAssembler a(77);
  Collected c;
  auto f1 = s.frame(3000, 200, 1);
  feed(a, f1[1], c);
  feed(a, f1[2], c);
  feed_all(a, s.frame(6000, 200, 2), c);
  EXPECT_TRUE(c.frames.empty());  // not eligible for the direct path before a builder frame
  feed_all(a, s.frame(9000, 200, 3), c);
  // f2 from the builder when f3 started, then f3 the direct way at its marker.
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0].rtp_timestamp, 6000u);
  EXPECT_TRUE(c.frames[0].after_loss);
  EXPECT_EQ(c.frames[1].rtp_timestamp, 9000u);
  EXPECT_FALSE(c.frames[1].after_loss);
}

TEST(FrameAssembly, TimestampWrapIsNewer) {
  Stream s(65534, 0);
  Vp8FrameAssembler a(77);
  Collected c;
  feed_all(a, s.frame(0xFFFFFF00u, 200, 1), c);
  feed_all(a, s.frame(0x00000100u, 200, 2), c);  // sequence numbers wrap here too
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[1].rtp_timestamp, 0x100u);
  EXPECT_FALSE(c.frames[1].after_loss);
}

TEST(FrameAssembly, FrameNotNewerThanTheLastIsNotDelivered) {
  for (std::uint32_t second : {3000u, 2000u}) {
    Stream s;
    Vp8FrameAssembler a(77);
    Collected c;
    feed_all(a, s.frame(3000, 200, 1), c);
    feed_all(a, s.frame(second, 200, 2), c);
    feed_all(a, s.frame(9000, 200, 3), c);
    feed(a, s.frame(12000, 50, 4)[0], c);
    for (std::size_t i = 1; i < c.frames.size(); ++i) {
      EXPECT_TRUE(rtp_ts_newer(c.frames[i].rtp_timestamp, c.frames[i - 1].rtp_timestamp)) << second;
      EXPECT_NE(c.frames[i].rtp_timestamp, second) << second;
    }
  }
}

TEST(FrameAssembly, BrokenPayloadLeavesTheFrameToTheBuilderWhichDropsIt) {
  Vp8FrameAssembler a(77);
  Collected c;
  auto pkt = [](std::uint16_t seq, std::uint32_t ts, bool marker, Bytes8 payload) {
    Bytes8 p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), static_cast<std::uint8_t>(seq >> 8),
                static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
                static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), 0, 0, 0, 77};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
  };
  feed(a, pkt(1, 100, false, {0x10, 1, 2, 3}), c);
  feed(a, pkt(2, 100, true, {0x00, 0x7F}), c);  // short final packet: taken as 7F
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(*c.frames[0].data, (Bytes8{1, 2, 3, 0x7F}));
  feed(a, pkt(3, 200, false, {0x10, 4, 5, 6}), c);
  feed(a, pkt(4, 200, true, {0x10, 0x7F}), c);  // refused by the depacketiser
  feed(a, pkt(5, 300, true, {0x10, 9, 9, 9}), c);
  feed(a, pkt(6, 400, true, {0x10, 8}), c);     // too short: refused
  feed(a, pkt(7, 500, true, {}), c);            // empty payload
  feed(a, pkt(8, 600, true, {0x10, 7, 7, 7}), c);
  feed(a, pkt(9, 700, true, {0x10, 6, 6, 6}), c);
  for (const auto& f : c.frames) {
    EXPECT_NE(f.rtp_timestamp, 200u);
    EXPECT_NE(f.rtp_timestamp, 400u);
    EXPECT_NE(f.rtp_timestamp, 500u);
  }
  // Frames that followed the broken ones still arrive, marked.
  bool saw_300 = false, saw_700 = false;
  for (const auto& f : c.frames) {
    if (f.rtp_timestamp == 300) saw_300 = f.after_loss;
    if (f.rtp_timestamp == 700) saw_700 = true;
  }
  EXPECT_TRUE(saw_300);
  EXPECT_TRUE(saw_700);
}

TEST(FrameAssembly, PaddingPacketsKeepTheSequenceContinuous) {
  Stream s(10, 0);
  Vp8FrameAssembler a(77);
  Collected c;
  feed_all(a, s.frame(3000, 50, 1), c);
  // A padding-only packet takes the next sequence number...
  Bytes8 pad = {0xA0, 96, 0, 11, 0, 0, 0x0B, 0xB8, 0, 0, 0, 77, 0, 0, 0, 4};
  feed(a, pad, c);
  // ...so the following frame's sequence numbers start one later.
  Stream s2(12, 0);
  feed_all(a, s2.frame(6000, 50, 2), c);
  feed(a, s2.frame(9000, 50, 3)[0], c);
  ASSERT_GE(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[1].rtp_timestamp, 6000u);
  EXPECT_FALSE(c.frames[1].after_loss);
  EXPECT_EQ(c.lost, 0u);
}

TEST(FrameAssembly, OversizedFrameIsNeverDelivered) {
  Stream s(0, 0, kRtpMtu);
  Vp8FrameAssembler a(77);
  Collected c;
  feed_all(a, s.frame(3000, kMaxFrameBytes + 1, 1), c);
  feed_all(a, s.frame(6000, 100, 2), c);
  feed(a, s.frame(9000, 100, 3)[0], c);
  for (const auto& f : c.frames) EXPECT_NE(f.rtp_timestamp, 3000u);
  ASSERT_FALSE(c.frames.empty());
  EXPECT_EQ(c.frames[0].rtp_timestamp, 6000u);
}

// One RTP packet with the given header fields and payload (SSRC 77, payload type 96).
Bytes8 packet(std::uint16_t seq, std::uint32_t ts, bool marker, const Bytes8& payload) {
  Bytes8 p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), static_cast<std::uint8_t>(seq >> 8),
              static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
              static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), 0, 0, 0, 77};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// A padding-only packet (the P bit set, four bytes of padding).
Bytes8 padding(std::uint16_t seq, std::uint32_t ts) {
  Bytes8 p = packet(seq, ts, false, Bytes8{0, 0, 0, 4});
  p[0] |= 0x20;
  return p;
}

// A frame that the builder holds (not the direct path) is released by the first packet of the
// frame after a wholly lost one: the loss belongs to the frame after it, however it was seen.
TEST(FrameAssembly, ALossSeenWhileTheBuilderReleasesAFrameMarksTheFrameAfterIt) {
  for (const bool notice : {false, true}) {
    SCOPED_TRACE(notice ? "loss notice and sequence gap" : "sequence gap");
    Stream s(10, 0);
    Vp8FrameAssembler a(77);
    Collected c;
    auto z = s.frame(3000, 50, 1);  // seq 10
    feed_all(a, z, c);
    // A padding packet between two frames keeps the next one off the direct path.
    feed(a, padding(11, 3000), c);
    Stream s2(12, 0);
    feed_all(a, s2.frame(6000, 200, 2), c);  // A: seq 12..14, held by the builder
    ASSERT_EQ(c.frames.size(), 1u);
    (void)s2.frame(9000, 200, 3);  // B: every packet lost (seq 15..17)
    if (notice) a.note_loss();
    feed_all(a, s2.frame(12000, 200, 4), c);  // C: releases A
    feed(a, s2.frame(15000, 200, 5)[0], c);    // D: releases C
    ASSERT_EQ(c.frames.size(), 3u);
    EXPECT_EQ(c.frames[1].rtp_timestamp, 6000u);
    EXPECT_FALSE(c.frames[1].after_loss) << "A came before the loss";
    EXPECT_EQ(c.frames[2].rtp_timestamp, 12000u);
    EXPECT_TRUE(c.frames[2].after_loss) << "C came after a wholly lost frame";
  }
}

// An exact duplicate of a packet already taken is neither a loss nor a reason to give up the
// direct path: every frame comes out at its marker, unmarked, with nothing counted lost.
TEST(FrameAssembly, ExactDuplicatesAreDroppedWithoutTrace) {
  struct Row {
    const char* name;
    std::size_t duplicate;  // index of the packet sent twice within the second frame
    bool late;              // the copy comes after the whole frame instead of right after itself
  };
  const Row rows[] = {{"first packet", 0, false}, {"middle packet", 1, false}, {"marker packet", 2, false},
                      {"middle packet, late", 1, true}, {"first packet, late", 0, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Stream s;
    Vp8FrameAssembler a(77);
    Collected c;
    feed_all(a, s.frame(3000, 200, 1), c);
    auto f2 = s.frame(6000, 200, 2);
    ASSERT_EQ(f2.size(), 3u);
    for (std::size_t i = 0; i < f2.size(); ++i) {
      feed(a, f2[i], c);
      if (!row.late && i == row.duplicate) feed(a, f2[i], c);
    }
    if (row.late) feed(a, f2[row.duplicate], c);
    ASSERT_EQ(c.frames.size(), 2u) << "the second frame the direct way, at its marker";
    feed_all(a, s.frame(9000, 200, 3), c);
    feed(a, s.frame(12000, 200, 4)[0], c);
    ASSERT_EQ(c.frames.size(), 3u);
    for (const auto& f : c.frames) EXPECT_FALSE(f.after_loss) << f.rtp_timestamp;
    EXPECT_EQ(c.lost, 0u);
  }
}

// A loss notice with nothing discarded does not hold back a frame that follows the last
// delivered one without a gap: the direct path delivers it at its marker.
TEST(FrameAssembly, APendingLossNoticeLeavesTheDirectPathOpenWhenNothingWasDiscarded) {
  Stream s;
  Vp8FrameAssembler a(77);
  Collected c;
  feed_all(a, s.frame(3000, 200, 1), c);
  ASSERT_EQ(c.frames.size(), 1u);
  a.note_loss();
  feed_all(a, s.frame(6000, 200, 2), c);
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[1].rtp_timestamp, 6000u);
  EXPECT_FALSE(c.frames[1].after_loss);
  EXPECT_EQ(c.lost, 0u);
}

// A peer can send any number of packets with one timestamp. Past 8 MiB or 8,192 packets the
// frame is given up: nothing more of it is held, its packets count as lost and the next frame
// comes out marked.
TEST(FrameAssembly, AFrameBeyondItsBoundsIsGivenUpAndHoldsNoMemory) {
  struct Row {
    const char* name;
    std::size_t packets;
    std::size_t payload;  // bytes after the one-byte descriptor
  };
  const Row rows[] = {{"packet count: 200,000 small packets", 200'000, 1},
                      {"size: 20,000 packets of 1,100 bytes", 20'000, 1'100}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Vp8FrameAssembler a(77);
    Collected c;
    const std::size_t before = test::heap_in_use();
    std::uint16_t seq = 1;
    // One frame start, then continuation packets without a marker, all with timestamp 3000.
    Bytes8 start(1 + row.payload, 0xAB);
    start[0] = 0x10;
    Bytes8 more(1 + row.payload, 0xCD);
    more[0] = 0x00;
    feed(a, packet(seq++, 3000, false, start), c);
    for (std::size_t i = 1; i < row.packets; ++i) feed(a, packet(seq++, 3000, false, more), c);
    const std::size_t after = test::heap_in_use();
    EXPECT_LT(after, before + (1u << 20)) << "held " << (after - before) << " bytes";
    EXPECT_TRUE(c.frames.empty());
    // The next frames: the first is marked, and the lost count holds every packet of the frame.
    feed(a, packet(seq++, 6000, true, Bytes8{0x10, 1, 2, 3}), c);
    feed(a, packet(seq++, 9000, true, Bytes8{0x10, 4, 5, 6}), c);
    ASSERT_EQ(c.frames.size(), 2u);
    EXPECT_EQ(c.frames[0].rtp_timestamp, 6000u);
    EXPECT_TRUE(c.frames[0].after_loss);
    EXPECT_EQ(c.frames[1].rtp_timestamp, 9000u);
    EXPECT_FALSE(c.frames[1].after_loss);
    EXPECT_EQ(c.lost, row.packets);
  }
}

TEST(VideoReceiveStatsWake, OneWakePerWait) {
  VideoReceiveStats st;
  std::vector<std::uint32_t> woken;
  st.set_waker([&](std::uint32_t t) { woken.push_back(t); });
  st.wake_viewer();  // nobody waits
  EXPECT_TRUE(woken.empty());
  st.wake_token.store(5);
  st.wake_viewer();
  st.wake_viewer();
  EXPECT_EQ(woken, (std::vector<std::uint32_t>{5}));
  VideoReceiveStats::raise(st.peak_backlog, 3);
  VideoReceiveStats::raise(st.peak_backlog, 2);
  EXPECT_EQ(st.peak_backlog.exchange(0), 3u);
}

}  // namespace
}  // namespace tir
