// Sending one file's bytes on the file channel, paced against the channel's backlog, remote input
// (the interactive window), screen video (the media window) and the session's pause.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/blocking_pool.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "files/storage.h"

namespace tir {

class MessageChannel;

// What the file transfers need of a data channel. Thread-safe.
class FileChannel {
 public:
  virtual ~FileChannel() = default;
  virtual bool is_open() const = 0;
  virtual Status send_text(std::string_view text) = 0;
  virtual Status send_binary(ByteView data) = 0;
  virtual std::uint64_t buffered_amount() const = 0;
  // Completes when the buffered amount is at or below kLowThreshold, the channel closed, or
  // `limit` passed.
  virtual Task<void> wait_low(Clock& clock, Clock::Duration limit) = 0;

  static constexpr std::uint64_t kLowThreshold = 65536;
};
// The channel of a peer link.
std::shared_ptr<FileChannel> file_channel_of(std::shared_ptr<MessageChannel> channel);

struct InteractiveWindow {
  mutable std::mutex mu;
  std::optional<Clock::TimePoint> until;
};
struct MediaWindow {
  mutable std::mutex mu;
  std::optional<Clock::TimePoint> until;
  std::optional<Clock::TimePoint> strong_until;
};

// `files_in_interactive_window`.
bool files_in_interactive_window(const InteractiveWindow& w, Clock::TimePoint now);
// `files_set_media_window`.
void files_set_media_window(MediaWindow& w, bool strong, Clock::TimePoint now);
// The pause after a chunk that the media window asks for.
Clock::Duration media_pause(const MediaWindow& w, Clock::TimePoint now, Clock::TimePoint stream_start);

inline constexpr std::uint64_t kChunkBytes = 16384;
inline constexpr std::uint64_t kReadBlockBytes = 262144;
inline constexpr std::uint64_t kBacklogLimit = 131072;
inline constexpr std::uint64_t kInteractiveBacklogLimit = 16384;

struct StreamInput {
  std::shared_ptr<UniqueFd> file;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> sent;
  std::shared_ptr<InteractiveWindow> interactive;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<MediaWindow> media;
  std::shared_ptr<FileChannel> channel;
  std::string closing;
  Clock* clock = nullptr;
  BlockingPool* pool = nullptr;
};

// `files_stream_file_data`.
Task<Status> files_stream_file_data(StreamInput in);

}  // namespace tir
