// RTP parsing, the VP8 packetiser and depacketiser, and the 32-bit timestamp order.
#include "rtc/rtp.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tir {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

Bytes8 frame_of(std::size_t n, std::uint8_t seed = 1) {
  Bytes8 f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>(seed + i * 7);
  return f;
}

Vp8Packetizer make_packetizer(std::uint16_t seq = 100, std::uint32_t ts = 9000, std::uint8_t ext = kTwccExtensionId) {
  Vp8Packetizer::Options o;
  o.ssrc = 0x11223344;
  o.first_seq = seq;
  o.first_timestamp = ts;
  o.twcc_extension_id = ext;
  return Vp8Packetizer(o);
}

TEST(RtpTimestampOrder, ComparesModulo2To32) {
  struct Row {
    std::uint32_t t, last;
    bool newer;
  };
  const Row rows[] = {
      {1, 0, true},
      {0, 0, false},
      {0, 1, false},
      {0x00000100, 0xFFFFFF00, true},   // across the wrap
      {0xFFFFFF00, 0x00000100, false},
      {0x7FFFFFFF, 0, true},            // largest forward step
      {0x80000000, 0, false},           // half way round reads as older
      {0x80000001, 0, false},
  };
  for (const auto& r : rows) EXPECT_EQ(rtp_ts_newer(r.t, r.last), r.newer) << std::hex << r.t << " vs " << r.last;
  EXPECT_TRUE(rtp_seq_newer(0, 0xFFFF));
  EXPECT_FALSE(rtp_seq_newer(0xFFFF, 0));
}

TEST(RtpParse, RefusesMalformedPackets) {
  struct Row {
    const char* name;
    Bytes8 pkt;
  };
  Bytes8 ok = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xAA};
  std::vector<Row> rows = {
      {"empty", {}},
      {"short header", Bytes8(ok.begin(), ok.begin() + 11)},
      {"version 1", {0x40, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xAA}},
      {"csrc past end", {0x83, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xAA}},
      {"extension header past end", {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE}},
      {"extension words past end", {0x90, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xBE, 0xDE, 0, 5, 1, 2, 3, 4}},
      {"padding count zero", {0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 0}},
      {"padding past payload", {0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0xAA, 9}},
      {"padding bit without bytes", {0xA0, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2}},
  };
  for (const auto& r : rows) EXPECT_FALSE(rtp_parse(r.pkt)) << r.name;
  auto v = rtp_parse(ok);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->seq, 1);
  EXPECT_EQ(v->timestamp, 1u);
  EXPECT_EQ(v->ssrc, 2u);
  EXPECT_EQ(v->payload.size(), 1u);
}

TEST(RtpParse, PaddingOnlyPacket) {
  Bytes8 pkt = {0xA0, 96, 0, 7, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 4};
  auto v = rtp_parse(pkt);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->padding_only);
  EXPECT_TRUE(v->payload.empty());
}

TEST(Vp8Packetizer, FragmentsFramesWithinTheMtu) {
  constexpr std::size_t kChunk = kRtpMtu - 12 - 8 - 4;  // header, extension block, descriptor
  for (std::size_t size : {std::size_t{1}, kChunk, kChunk + 1, std::size_t{5000}, std::size_t{250000}}) {
    auto p = make_packetizer(65530, 0xFFFFFFF0);
    const Bytes8 frame = frame_of(size);
    auto pkts = p.packetize(frame);
    ASSERT_TRUE(pkts) << size;
    EXPECT_EQ(pkts->size(), (size + kChunk - 1) / kChunk) << size;
    Bytes8 joined;
    for (std::size_t i = 0; i < pkts->size(); ++i) {
      const auto& raw = (*pkts)[i];
      EXPECT_LE(raw.size(), kRtpMtu);
      auto v = rtp_parse(raw);
      ASSERT_TRUE(v);
      EXPECT_EQ(v->seq, static_cast<std::uint16_t>(65530 + i));  // wraps past 65535
      EXPECT_EQ(v->timestamp, 0xFFFFFFF0u);
      EXPECT_EQ(v->ssrc, 0x11223344u);
      EXPECT_EQ(v->payload_type, kVp8PayloadType);
      EXPECT_EQ(v->marker, i + 1 == pkts->size());
      // The transport-wide sequence-number slot: BE DE 00 01 | id<<4|1 | 00 00 | 00.
      ASSERT_GE(raw.size(), 20u);
      EXPECT_EQ(raw[0] & 0x10, 0x10);
      const Bytes8 ext(raw.begin() + 12, raw.begin() + 20);
      EXPECT_EQ(ext, (Bytes8{0xBE, 0xDE, 0x00, 0x01, 0x11, 0, 0, 0}));
      auto c = vp8_depacketize(v->payload);
      ASSERT_TRUE(c);
      EXPECT_EQ(c->frame_start(), i == 0);
      joined.insert(joined.end(), c->data.begin(), c->data.end());
    }
    EXPECT_EQ(joined, frame) << size;
  }
}

TEST(Vp8Packetizer, PictureIdCountsFramesAndWraps) {
  auto p = make_packetizer(0, 0, 0);
  const Bytes8 frame = frame_of(10);
  for (int i = 0; i < 0x8001; ++i) {
    auto pkts = p.packetize(frame);
    ASSERT_TRUE(pkts);
    const auto& raw = (*pkts)[0];
    ASSERT_EQ(raw[0] & 0x10, 0);  // no extension block when no id is given
    const std::uint16_t pid = static_cast<std::uint16_t>(((raw[14] & 0x7f) << 8) | raw[15]);
    ASSERT_EQ(pid, i & 0x7fff) << i;
    ASSERT_EQ(raw[14] & 0x80, 0x80);  // 15-bit form
  }
}

TEST(Vp8Packetizer, TimestampIsWhatTheCallerSets) {
  auto p = make_packetizer(1, 0xFFFFFFFF);
  p.advance_timestamp(2);
  EXPECT_EQ(p.timestamp(), 1u);
  auto pkts = p.packetize(frame_of(3));
  ASSERT_TRUE(pkts);
  EXPECT_EQ(rtp_parse((*pkts)[0])->timestamp, 1u);
  p.set_timestamp(42);
  EXPECT_EQ(rtp_parse((*p.packetize(frame_of(3)))[0])->timestamp, 42u);
}

TEST(Vp8Packetizer, RefusesEmptyFrame) {
  auto p = make_packetizer();
  EXPECT_FALSE(p.packetize({}));
  EXPECT_EQ(p.next_seq(), 100);  // nothing consumed
}

TEST(Vp8Depacketize, DescriptorForms) {
  struct Row {
    const char* name;
    Bytes8 payload;
    bool ok;
    bool start;
    std::uint8_t pid;
    Bytes8 data;
  };
  const std::vector<Row> rows = {
      {"three bytes refused", {0x10, 1, 2}, false, false, 0, {}},
      {"plain descriptor", {0x10, 1, 2, 3}, true, true, 0, {1, 2, 3}},
      {"partition 2 continuation", {0x02, 9, 9, 9}, true, false, 2, {9, 9, 9}},
      {"7-bit picture id", {0x90, 0x80, 0x05, 7, 8}, true, true, 0, {7, 8}},
      {"15-bit picture id", {0x90, 0x80, 0x85, 0x01, 7}, true, true, 0, {7}},
      {"picture id, tl0picidx, tid", {0x80, 0xE0, 0x01, 0x02, 0x03, 0xAB}, true, false, 0, {0xAB}},
      {"keyidx only", {0x80, 0x10, 0x20, 0xCD}, true, false, 0, {0xCD}},
      {"descriptor fills the payload", {0x90, 0x80, 0x85, 0x01}, false, false, 0, {}},
      {"descriptor past the payload", {0x90, 0xF0, 0x85, 0x01}, false, false, 0, {}},
  };
  for (const auto& r : rows) {
    auto c = vp8_depacketize(r.payload);
    ASSERT_EQ(c.has_value(), r.ok) << r.name;
    if (!r.ok) continue;
    EXPECT_EQ(c->start, r.start) << r.name;
    EXPECT_EQ(c->pid, r.pid) << r.name;
    EXPECT_EQ(Bytes8(c->data.begin(), c->data.end()), r.data) << r.name;
  }
}

TEST(Vp8FrameChunk, ShortMarkerPayloads) {
  struct Row {
    const char* name;
    bool marker;
    Bytes8 payload;
    bool ok;
    Bytes8 data;
  };
  const std::vector<Row> rows = {
      {"00 7F marker", true, {0x00, 0x7F}, true, {0x7F}},
      {"00 7F 80 marker", true, {0x00, 0x7F, 0x80}, true, {0x7F, 0x80}},
      {"10 7F marker goes to the depacketiser", true, {0x10, 0x7F}, false, {}},
      {"00 7F without marker", false, {0x00, 0x7F}, false, {}},
  };
  for (const auto& r : rows) {
    auto c = vp8_frame_chunk(r.marker, r.payload);
    ASSERT_EQ(c.has_value(), r.ok) << r.name;
    if (r.ok) {
      EXPECT_FALSE(c->frame_start());
      EXPECT_EQ(Bytes8(c->data.begin(), c->data.end()), r.data) << r.name;
    }
  }
}

}  // namespace
}  // namespace tir
