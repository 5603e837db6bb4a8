// Time as the server sees it: a monotonic millisecond count for deadlines and the wall clock in
// Unix milliseconds for values that leave the process (token expiry, TURN user names). Tests
// drive a ManualClock instead of waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tir::server {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic milliseconds (arbitrary origin).
  virtual std::int64_t mono_ms() const = 0;
  // Wall-clock Unix time in milliseconds.
  virtual std::int64_t unix_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t mono_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t unix_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

// Starts at the current wall time; moves only when told.
class ManualClock final : public Clock {
 public:
  ManualClock() : unix_(SystemClock{}.unix_ms()) {}
  explicit ManualClock(std::int64_t unix_ms) : unix_(unix_ms) {}
  std::int64_t mono_ms() const override { return mono_.load(); }
  std::int64_t unix_ms() const override { return unix_.load(); }
  void advance_ms(std::int64_t ms) {
    mono_ += ms;
    unix_ += ms;
  }

 private:
  std::atomic<std::int64_t> mono_{1'000'000};
  std::atomic<std::int64_t> unix_;
};

}  // namespace tir::server
