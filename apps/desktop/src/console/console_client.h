// The installed host's side of the desktop service: opens the service pipe, checks that its
// server is the desktop service, fetches a first picture, then runs the console capture loop,
// which asks for a picture every 67 ms (missed ticks are skipped), forwards the agent's input
// actions and publishes the latest picture. Session control sees it as a `ConsoleSource`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "base/task.h"
#include "call/call_state.h"
#include "console/desktop_pipe.h"

namespace tir {

inline constexpr std::chrono::milliseconds kConsoleCaptureInterval{67};
inline constexpr std::chrono::seconds kConsoleOpenLimit{3};
inline constexpr std::chrono::milliseconds kConsoleOpenRetry{100};
inline constexpr std::chrono::seconds kConsoleFirstExchangeLimit{12};
inline constexpr std::chrono::seconds kConsoleExchangeLimit{3};
inline constexpr std::size_t kConsoleCommandCapacity = 8;
inline constexpr std::string_view kConsoleOpenTimeoutText = "화면 서비스 연결 시간이 초과되었습니다.";
inline constexpr std::string_view kConsolePreparingText = "화면 서비스를 준비하는 중입니다.";

// The latest console picture; the final value of an ended loop is empty and not live.
struct ConsoleFrame {
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool live = false;
};

// The single monitor offered while the console is the screen: "CONSOLE-<generation>", the
// frame's size, at 0,0, primary.
Monitor console_monitor_entry(const ConsoleFrame& frame);

struct ConsoleConnectOptions {
  Clock* clock = nullptr;  // the system clock when null
  std::string pipe_name = std::string(kServicePipeName);
  std::string service_name = std::string(kDesktopServiceUnitName);
};

// `console_connect`: the link with its loop running, or the error (nothing left running).
Task<Result<std::shared_ptr<ConsoleSource>>> console_connect(ConsoleConnectOptions options = {});

}  // namespace tir
