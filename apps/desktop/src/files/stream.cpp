#include "files/stream.h"

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/os_error.h"
#include "rtc/message_channel.h"

namespace tir {

namespace {

using std::chrono::milliseconds;

class MessageChannelFiles final : public FileChannel {
 public:
  explicit MessageChannelFiles(std::shared_ptr<MessageChannel> ch) : ch_(std::move(ch)) {}
  bool is_open() const override { return ch_->is_open(); }
  Status send_text(std::string_view text) override { return ch_->send_text(text); }
  Status send_binary(ByteView data) override { return ch_->send_binary(data); }
  std::uint64_t buffered_amount() const override { return ch_->buffered_amount(); }
  Task<void> wait_low(Clock& clock, Clock::Duration limit) override {
    (void)co_await ch_->wait_buffered_amount_low(kLowThreshold, clock, limit);
  }

 private:
  std::shared_ptr<MessageChannel> ch_;
};

struct Block {
  std::vector<unsigned char> bytes;
  Status status;
};

}  // namespace

std::shared_ptr<FileChannel> file_channel_of(std::shared_ptr<MessageChannel> channel) {
  if (!channel) return nullptr;
  return std::make_shared<MessageChannelFiles>(std::move(channel));
}

bool files_in_interactive_window(const InteractiveWindow& w, Clock::TimePoint now) {
  std::lock_guard lk(w.mu);
  return w.until && now < *w.until;
}

void files_set_media_window(MediaWindow& w, bool strong, Clock::TimePoint now) {
  std::lock_guard lk(w.mu);
  w.until = now + milliseconds(700);
  if (strong) w.strong_until = w.until;
}

Clock::Duration media_pause(const MediaWindow& w, Clock::TimePoint now, Clock::TimePoint stream_start) {
  std::lock_guard lk(w.mu);
  if (w.strong_until && now < *w.strong_until) return milliseconds(240);
  if (w.until && now < *w.until) {
    const Clock::TimePoint ref = w.strong_until ? std::max(stream_start, *w.strong_until) : stream_start;
    const auto e = now > ref ? std::chrono::duration_cast<std::chrono::seconds>(now - ref).count() : 0;
    const auto shift = std::min<std::int64_t>(e / 6, 8);
    return milliseconds(240 >> shift);
  }
  return Clock::Duration::zero();
}

Task<Status> files_stream_file_data(StreamInput in) {
  Clock& clock = *in.clock;
  std::uint64_t pos = in.offset;
  const Clock::TimePoint start = clock.now();
  std::vector<unsigned char> block;
  std::size_t block_at = 0;
  for (;;) {
    // Loop top.
    if (pos == in.size) {
      auto r = in.channel->send_text(in.closing);
      co_return r;
    }
    // Pause and backlog: wait in 10 ms steps, or until the backlog falls below the low mark.
    for (;;) {
      const bool paused = in.paused->load();
      const bool interactive = files_in_interactive_window(*in.interactive, clock.now());
      const std::uint64_t limit = interactive ? kInteractiveBacklogLimit : kBacklogLimit;
      if (!paused && in.channel->buffered_amount() <= limit) break;
      if (!in.channel->is_open()) co_return fail("연결 종료");
      if (paused || limit < FileChannel::kLowThreshold) {
        co_await clock.sleep_for(milliseconds(10));
      } else {
        co_await in.channel->wait_low(clock, milliseconds(10));
      }
    }
    // The next chunk, from a 256 KiB block read on the blocking pool.
    if (block_at == block.size()) {
      const std::uint64_t want = std::min<std::uint64_t>(kReadBlockBytes, in.size - pos);
      auto read = [file = in.file, want, pos]() -> Block {
        Block b;
        b.bytes.resize(want);
        std::size_t got = 0;
        while (got < want) {
          const ssize_t n = ::pread(file->get(), b.bytes.data() + got, want - got, static_cast<off_t>(pos + got));
          if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            b.status = std::unexpected(last_os_error());
            break;
          }
          if (n == 0) {
            b.status = fail("early eof");
            break;
          }
          got += static_cast<std::size_t>(n);
        }
        b.bytes.resize(got);
        return b;
      };
      Block b = co_await blocking(*in.pool, std::move(read));
      block = std::move(b.bytes);
      block_at = 0;
      if (block.empty()) co_return b.status ? fail("early eof") : b.status;
      if (!b.status) {
        // Send what was read first, then fail.
        while (block_at < block.size()) {
          const std::size_t n = std::min<std::size_t>(kChunkBytes, block.size() - block_at);
          if (auto r = in.channel->send_binary(ByteView(block.data() + block_at, n)); !r) co_return r;
          block_at += n;
          pos += n;
          in.sent->store(pos);
        }
        co_return b.status;
      }
    }
    const std::size_t n = std::min<std::size_t>(kChunkBytes, block.size() - block_at);
    if (auto r = in.channel->send_binary(ByteView(block.data() + block_at, n)); !r) co_return r;
    block_at += n;
    pos += n;
    in.sent->store(pos);
    // Pacing.
    const Clock::TimePoint now = clock.now();
    const Clock::Duration t = media_pause(*in.media, now, start);
    if (t > Clock::Duration::zero() && pos < in.size) {
      co_await clock.sleep_for(t);
    } else if (pos < in.size && files_in_interactive_window(*in.interactive, now)) {
      co_await clock.sleep_for(milliseconds(6));
    } else {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
}

}  // namespace tir
