// Waiting in real time for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tir::testing {

// Polls `pred` every millisecond until it holds or `limit` has passed; true when it held.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

}  // namespace tir::testing
