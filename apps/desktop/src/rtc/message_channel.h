// One message channel of a peer link: reliable and ordered, carrying text and binary messages.
// The transport's data channel implements it; tests put a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"

namespace tir {

// Received messages above this size are dropped by the transport.
inline constexpr std::size_t kMaxChannelMessageBytes = 16384;

// Thread-safe. A handle stays usable after the channel closed: sends then fail.
class MessageChannel {
 public:
  virtual ~MessageChannel() = default;

  virtual const std::string& label() const noexcept = 0;
  // The channel is open: messages can be sent.
  virtual bool is_open() const = 0;

  // Hands one message to the transport; fails when the channel is not open, the message is
  // empty or the transport refuses it. Returns once the transport has taken the message.
  virtual Status send_text(std::string_view text) = 0;
  virtual Status send_binary(ByteView data) = 0;

  // Bytes handed over but not yet sent.
  virtual std::uint64_t buffered_amount() const = 0;
  // Waits until the buffered amount is at or below `threshold`: true, or false when the channel
  // closed or `limit` passed first.
  virtual Task<bool> wait_buffered_amount_low(std::uint64_t threshold, Clock& clock, Clock::Duration limit) = 0;

  // Closes the channel and waits (boundedly) until it is closed.
  virtual Task<void> close() = 0;
};

}  // namespace tir
