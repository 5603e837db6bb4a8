// A message channel that exists only in the test: it records what is sent on it, and the test
// opens, closes or breaks it. Used from the test's runtime thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/message_channel.h"

namespace tir::test {

class FakeMessageChannel final : public MessageChannel {
 public:
  explicit FakeMessageChannel(std::string label = "fake", bool is_open = true)
      : name(std::move(label)), open(is_open) {}

  std::string name;
  bool open = true;
  bool fail_sends = false;
  bool closed = false;
  std::vector<std::string> sent;  // every message sent, text and binary alike
  std::uint64_t buffered = 0;

  const std::string& label() const noexcept override { return name; }
  bool is_open() const override { return open; }
  Status send_text(std::string_view text) override { return record(text); }
  Status send_binary(ByteView data) override {
    return record(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  std::uint64_t buffered_amount() const override { return buffered; }
  Task<bool> wait_buffered_amount_low(std::uint64_t threshold, Clock&, Clock::Duration) override {
    co_return open && buffered <= threshold;
  }
  Task<void> close() override {
    closed = true;
    open = false;
    co_return;
  }

 private:
  Status record(std::string_view message) {
    if (!open || fail_sends) return fail("데이터 채널이 열려 있지 않습니다.");
    sent.emplace_back(message);
    return {};
  }
};

}  // namespace tir::test
