// Posting a private message to the program's main window from any thread: session control (the
// agent's pointer), background jobs (their results), the viewer (commands, drops, its window).
// Messages are queued for the window's thread and handled there in posting order.
#pragma once

#include <cstdint>

namespace tir {

class WindowPoster {
 public:
  virtual ~WindowPoster() = default;
  // Queues `message` (WM_APP + n) with its two parameters; false when the window is gone.
  virtual bool post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) = 0;
};

}  // namespace tir
