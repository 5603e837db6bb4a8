#include "rtc/rtp.h"

#include <algorithm>
#include <random>

namespace tir {

Result<RtpView> rtp_parse(std::span<const std::uint8_t> p) {
  if (p.size() < 12) return fail("RTP 패킷이 너무 짧습니다.");
  if ((p[0] >> 6) != 2) return fail("RTP 버전이 2가 아닙니다.");
  const bool has_padding = p[0] & 0x20;
  const bool has_ext = p[0] & 0x10;
  const std::size_t csrc = p[0] & 0x0f;
  std::size_t off = 12 + 4 * csrc;
  if (off > p.size()) return fail("RTP CSRC 목록이 패킷을 넘습니다.");
  if (has_ext) {
    if (off + 4 > p.size()) return fail("RTP 확장 헤더가 패킷을 넘습니다.");
    const std::size_t words = (std::size_t{p[off + 2]} << 8) | p[off + 3];
    off += 4 + 4 * words;
    if (off > p.size()) return fail("RTP 확장 헤더가 패킷을 넘습니다.");
  }
  std::size_t end = p.size();
  if (has_padding) {
    if (end == off) return fail("RTP 패딩 길이가 없습니다.");
    const std::size_t pad = p[end - 1];
    if (pad == 0 || pad > end - off) return fail("RTP 패딩 길이가 잘못되었습니다.");
    end -= pad;
  }
  RtpView v;
  v.marker = p[1] & 0x80;
  v.payload_type = p[1] & 0x7f;
  v.seq = static_cast<std::uint16_t>((p[2] << 8) | p[3]);
  v.timestamp = (std::uint32_t{p[4]} << 24) | (std::uint32_t{p[5]} << 16) | (std::uint32_t{p[6]} << 8) | p[7];
  v.ssrc = (std::uint32_t{p[8]} << 24) | (std::uint32_t{p[9]} << 16) | (std::uint32_t{p[10]} << 8) | p[11];
  v.payload = p.subspan(off, end - off);
  v.padding_only = has_padding && v.payload.empty();
  return v;
}

Result<Vp8Chunk> vp8_depacketize(std::span<const std::uint8_t> payload) {
  if (payload.size() < 4) return fail("VP8 페이로드가 너무 짧습니다.");
  std::size_t i = 0;
  const std::uint8_t b0 = payload[i++];
  Vp8Chunk c;
  c.start = b0 & 0x10;
  c.pid = b0 & 0x07;
  if (b0 & 0x80) {
    const std::uint8_t x = payload[i++];
    if (x & 0x80) {  // I: picture ID, 7 or 15 bits
      if (i >= payload.size()) return fail("VP8 기술자가 페이로드를 넘습니다.");
      i += (payload[i] & 0x80) ? 2 : 1;
    }
    if (x & 0x40) i += 1;           // L: TL0PICIDX
    if (x & 0x30) i += 1;           // T or K: TID/Y/KEYIDX
  }
  if (i >= payload.size()) return fail("VP8 기술자 뒤에 데이터가 없습니다.");
  c.data = payload.subspan(i);
  return c;
}

Result<Vp8Chunk> vp8_frame_chunk(bool marker, std::span<const std::uint8_t> payload) {
  if (marker && (payload.size() == 2 || payload.size() == 3) && payload[0] == 0) {
    Vp8Chunk c;
    c.data = payload.subspan(1);
    return c;
  }
  return vp8_depacketize(payload);
}

Vp8Packetizer::Vp8Packetizer(const Options& options)
    : opt_(options), seq_(options.first_seq), timestamp_(options.first_timestamp) {}

Result<std::vector<std::vector<std::uint8_t>>> Vp8Packetizer::packetize(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return fail("빈 VP8 프레임은 보낼 수 없습니다.");
  const std::size_t header = 12 + (opt_.twcc_extension_id ? 8 : 0);
  constexpr std::size_t kDescriptor = 4;
  if (opt_.mtu <= header + kDescriptor) return fail("RTP MTU가 너무 작습니다.");
  const std::size_t chunk_max = opt_.mtu - header - kDescriptor;

  std::vector<std::vector<std::uint8_t>> out;
  out.reserve((frame.size() + chunk_max - 1) / chunk_max);
  std::size_t pos = 0;
  while (pos < frame.size()) {
    const std::size_t n = std::min(chunk_max, frame.size() - pos);
    const bool first = pos == 0;
    const bool last = pos + n == frame.size();
    std::vector<std::uint8_t> pkt;
    pkt.reserve(header + kDescriptor + n);
    pkt.push_back(static_cast<std::uint8_t>(0x80 | (opt_.twcc_extension_id ? 0x10 : 0)));
    pkt.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0) | (opt_.payload_type & 0x7f)));
    pkt.push_back(static_cast<std::uint8_t>(seq_ >> 8));
    pkt.push_back(static_cast<std::uint8_t>(seq_));
    for (int s = 24; s >= 0; s -= 8) pkt.push_back(static_cast<std::uint8_t>(timestamp_ >> s));
    for (int s = 24; s >= 0; s -= 8) pkt.push_back(static_cast<std::uint8_t>(opt_.ssrc >> s));
    if (opt_.twcc_extension_id) {
      // One-byte-header block of one word: the 2-byte transport-wide sequence number slot.
      const std::uint8_t ext[8] = {0xBE, 0xDE, 0x00, 0x01,
                                   static_cast<std::uint8_t>((opt_.twcc_extension_id << 4) | 1), 0, 0, 0};
      pkt.insert(pkt.end(), ext, ext + 8);
    }
    pkt.push_back(first ? 0x90 : 0x80);  // X, S on the first packet, PID 0
    pkt.push_back(0x80);                 // I: picture ID present
    pkt.push_back(static_cast<std::uint8_t>(0x80 | ((picture_id_ >> 8) & 0x7f)));  // M: 15 bits
    pkt.push_back(static_cast<std::uint8_t>(picture_id_));
    pkt.insert(pkt.end(), frame.begin() + static_cast<std::ptrdiff_t>(pos),
               frame.begin() + static_cast<std::ptrdiff_t>(pos + n));
    out.push_back(std::move(pkt));
    ++seq_;
    pos += n;
  }
  picture_id_ = static_cast<std::uint16_t>((picture_id_ + 1) & 0x7fff);
  return out;
}

namespace {
std::mt19937& thread_rng() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}
}  // namespace

std::uint16_t random_seq_start() {
  return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xffff)(thread_rng()));
}

std::uint32_t random_ssrc() {
  return std::uniform_int_distribution<std::uint32_t>(1, 0xffffffffu)(thread_rng());
}

}  // namespace tir
