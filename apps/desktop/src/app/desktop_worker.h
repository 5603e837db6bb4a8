// The desktop worker (`--desktop-worker <pipe>`): started by the desktop service in the console
// session as that session's user, it answers the requests of its per-worker pipe one by one:
// pictures of the primary monitor scaled to at most 1920 × 1080, and input actions applied on
// that monitor. Its display is the only desktop it ever serves; another session means another
// worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/runtime.h"
#include "base/task.h"
#include "platform/input_injector.h"
#include "platform/local_pipe.h"
#include "platform/monitor.h"
#include "platform/screen_capture.h"

namespace tir {

inline constexpr std::chrono::seconds kWorkerRequestLimit{5};
inline constexpr std::chrono::seconds kWorkerPixelWriteLimit{3};
inline constexpr std::string_view kNoPrimaryMonitorText = "주 모니터를 찾을 수 없습니다.";
inline constexpr std::string_view kGenerationExhaustedText = "화면 세대가 초과되었습니다.";
inline constexpr std::string_view kMonitorChangedText = "모니터 구성이 변경되었습니다.";
inline constexpr std::string_view kDesktopSwitchedText = "Windows 화면이 전환되었습니다.";

// The picture size for a monitor of w × h: scaled down (never up) to fit 1920 × 1080, each side
// rounded down to an even number and at least 2.
std::pair<std::uint32_t, std::uint32_t> worker_picture_size(std::int32_t w, std::int32_t h);

// The desktop the worker is attached to. The display given at start is its only desktop: the
// first attachment is a move, later ones never are.
struct WorkerDesktop {
  bool attached = false;
};
// `attach_input_desktop`: whether the worker moved to another desktop.
bool attach_input_desktop(WorkerDesktop& desktop);

// What the worker works with: the program's X11 facilities, or fakes.
struct WorkerPlatform {
  Clock* clock = nullptr;
  MonitorLister monitors;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<InputInjector> input;
};

// Serves requests on a connected pipe until an error, which it returns (a closed pipe included).
Task<Status> serve_desktop_worker(LocalPipe& pipe, WorkerPlatform platform);

// `run_desktop_worker`: opens the named pipe, checks that its server is the desktop service,
// lets go of any pointer button a previous worker left pressed on this display, and serves.
Status run_desktop_worker(Runtime& runtime, const std::string& pipe_name);

}  // namespace tir
