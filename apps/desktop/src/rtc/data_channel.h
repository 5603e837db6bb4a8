// Data channels of a peer link: the channel handle session control keeps, and the attachment
// routine that wires a channel to the session's command channel by its label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/task.h"
#include "signaling/call_event.h"

namespace tir {

inline constexpr std::string_view kInputChannelLabel = "input-v1";
inline constexpr std::string_view kFilesChannelLabel = "files-v1";
inline constexpr std::string_view kClipboardFilesChannelLabel = "clipboard-files-v1";

// Messages above this size are dropped where they are received.
inline constexpr std::size_t kMaxChannelMessageBytes = 16384;

// Announcements sent when a channel opens.
inline constexpr std::string_view kBatchCapText = R"({"type":"batch-cap","fileClipboard":1})";
inline constexpr std::string_view kClipHelloText = R"({"type":"clip-hello"})";

using CallEventSender = Sender<CallEvent>;

// One data channel of a peer link (reliable, ordered). Thread-safe. The handle stays usable after
// the channel closed: sends then fail.
class DataChannel : public std::enable_shared_from_this<DataChannel> {
 public:
  enum class State : int { Connecting = 1, Open = 2, Closing = 3, Closed = 4 };

  struct Impl;
  explicit DataChannel(std::unique_ptr<Impl> impl);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  const std::string& label() const noexcept;
  State ready_state() const;

  // Hands one message to the transport; fails when the channel is not open or the transport
  // refuses it. Returns once the transport has taken the message.
  Status send_text(std::string_view text);
  Status send_binary(ByteView data);

  // Bytes handed over but not yet sent.
  std::uint64_t buffered_amount() const;
  void set_buffered_amount_low_threshold(std::uint64_t bytes);
  std::uint64_t buffered_amount_low_threshold() const;
  // Waits until the buffered amount is at or below the low threshold: true, or false when the
  // channel closed or `limit` passed first.
  Task<bool> wait_buffered_amount_low(Clock& clock, Clock::Duration limit);

  // Closes the channel and waits (at most 5 s) until it is closed.
  Task<void> close();

  Impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Wires a channel to the session by its label:
//  - "input-v1" / "files-v1": messages become ChannelMessage events (is_files for "files-v1"),
//    then ChannelReady is queued; "files-v1" announces kBatchCapText when open;
//  - "clipboard-files-v1": ClipboardChannelReady is queued, messages become
//    ClipboardChannelMessage events, kClipHelloText is announced when open;
//  - any other label: the channel is closed, nothing is queued.
// Events of one channel keep their order (the ready event first). No send here waits on the
// command channel: when it is full the event goes to a task that waits for space, behind which
// later events of the same channel line up. A closed command channel drops the events.
Task<void> rtc_attach_channel_handlers(std::string peer_id, std::shared_ptr<DataChannel> channel,
                                       CallEventSender events);

// Session control's sends: one text message (built at run time, or a fixed text).
inline Status data_channel_send_text(DataChannel& ch, std::string_view text) { return ch.send_text(text); }
inline Status data_channel_send_static(DataChannel& ch, std::string_view text) { return ch.send_text(text); }

}  // namespace tir
