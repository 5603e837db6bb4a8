// RTP parsing and VP8 frame assembly on arbitrary packet streams.
//
// The first byte picks the mode:
//  - even: a stream of packets for one assembler. Each record starts with a flags byte:
//      0x80: raw packet: a length byte and that many bytes, given to the RTP parser as they are;
//      otherwise a packet built here: a sequence step (signed byte), a timestamp step (signed
//      byte, in frames of 3000 ticks), a payload length byte and the payload; 0x01 sets the
//      marker, 0x02 reports a transport loss first, 0x04 sends it as padding only.
//    Delivered frames must carry strictly newer timestamps, the stream's SSRC and no more than
//    the frame bound.
//  - odd: the rest is one frame, packetised by our own packetiser at an MTU taken from the
//    second byte; each packet must parse, and a fresh assembler must deliver exactly that frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "check.h"
#include "rtc/rtp.h"
#include "rtc/video.h"

namespace {

constexpr std::uint32_t kSsrc = 0x1234'5678;


class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::span<const std::uint8_t> bytes(std::size_t n) {
    n = std::min(n, size_ - pos_);
    std::span<const std::uint8_t> s(data_ + pos_, n);
    pos_ += n;
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, static_cast<std::uint16_t>(x >> 16));
  put16(v, static_cast<std::uint16_t>(x));
}

void stream(Reader& in) {
  auto assembler = std::make_unique<tir::Vp8FrameAssembler>(kSsrc);
  std::optional<std::uint32_t> last;
  std::uint16_t seq = 1000;
  std::uint32_t ts = 90'000;
  auto take = [&](const tir::AssemblyOutput& out) {
    for (const auto& f : out.frames) {
      FUZZ_CHECK(f.ssrc == kSsrc);
      FUZZ_CHECK(f.data && f.data->size() <= tir::kMaxFrameBytes);
      FUZZ_CHECK(!last || tir::rtp_ts_newer(f.rtp_timestamp, *last));
      last = f.rtp_timestamp;
    }
    // One packet may release two frames: the builder's previous one and, by the direct path,
    // the frame this packet completes.
    FUZZ_CHECK(assembler->last_delivered() == last);
  };
  while (!in.empty()) {
    const std::uint8_t flags = in.byte();
    std::vector<std::uint8_t> packet;
    if (flags & 0x80) {
      auto raw = in.bytes(in.byte());
      packet.assign(raw.begin(), raw.end());
    } else {
      seq = static_cast<std::uint16_t>(seq + static_cast<std::int8_t>(in.byte()));
      ts += static_cast<std::uint32_t>(static_cast<std::int8_t>(in.byte()) * 3000);
      auto payload = in.bytes(in.byte());
      const bool padding = (flags & 0x04) != 0;
      packet.push_back(padding ? 0xa0 : 0x80);
      packet.push_back(static_cast<std::uint8_t>(((flags & 0x01) ? 0x80 : 0) | tir::kVp8PayloadType));
      put16(packet, seq);
      put32(packet, ts);
      put32(packet, kSsrc);
      if (padding) {
        const std::size_t n = payload.size() + 1;
        packet.insert(packet.end(), payload.begin(), payload.end());
        packet.push_back(static_cast<std::uint8_t>(n));
      } else {
        packet.insert(packet.end(), payload.begin(), payload.end());
      }
    }
    if (flags & 0x02) assembler->note_loss();
    auto view = tir::rtp_parse(packet);
    if (!view) continue;
    FUZZ_CHECK(view->payload.data() >= packet.data() &&
          view->payload.data() + view->payload.size() <= packet.data() + packet.size());
    take(assembler->push(*view));
  }
}

void round_trip(Reader& in) {
  tir::Vp8Packetizer::Options o;
  o.ssrc = kSsrc;
  o.first_seq = 65'530;  // wraps within the frame
  o.first_timestamp = 0xffff'ff00;
  o.twcc_extension_id = in.byte() & 1 ? tir::kTwccExtensionId : 0;
  o.mtu = 24 + in.byte() * 4;
  auto frame = in.bytes(static_cast<std::size_t>(-1));
  tir::Vp8Packetizer packetizer(o);
  auto packets = packetizer.packetize(frame);
  if (frame.empty()) {
    FUZZ_CHECK(!packets.has_value());
    return;
  }
  if (!packets) return;  // an MTU too small for a descriptor and one byte
  auto assembler = std::make_unique<tir::Vp8FrameAssembler>(kSsrc);
  std::vector<tir::ReceivedFrame> frames;
  for (std::size_t i = 0; i < packets->size(); ++i) {
    const auto& p = (*packets)[i];
    FUZZ_CHECK(p.size() <= o.mtu);
    auto view = tir::rtp_parse(p);
    FUZZ_CHECK(view.has_value());
    FUZZ_CHECK(view->marker == (i + 1 == packets->size()));
    FUZZ_CHECK(view->ssrc == kSsrc && view->timestamp == o.first_timestamp);
    auto out = assembler->push(*view);
    frames.insert(frames.end(), out.frames.begin(), out.frames.end());
  }
  FUZZ_CHECK(frames.size() == 1);
  FUZZ_CHECK(!frames[0].after_loss);
  FUZZ_CHECK(std::equal(frames[0].data->begin(), frames[0].data->end(), frame.begin(), frame.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  if (in.byte() & 1) {
    round_trip(in);
  } else {
    stream(in);
  }
  return 0;
}
