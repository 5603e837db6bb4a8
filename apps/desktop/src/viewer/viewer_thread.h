// The viewer thread: owns the viewer window's use for a whole support session, across
// reconnections of the peer link. It takes one start message per video session from the session
// side, opens the window with the first one, runs the run loop for each, and keeps the window with
// a reconnection title in between.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/queue.h"
#include "base/watch.h"
#include "call/control_state.h"
#include "platform/viewer_window.h"
#include "screen/viewer_decoder.h"
#include "signaling/call_event.h"
#include "signaling/viewer_bridge.h"
#include "viewer/viewer_support.h"

namespace tir {

// What the viewer thread is started with.
struct ViewerThreadStart {
  // The receiving end of the start channel; every sender gone ends the thread quietly.
  Receiver<ViewerStart> sessions;
  // The customer's name for the base title.
  std::string customer_name;
  // Viewer requests, input events and the failure report go here.
  Sender<CallEvent> events;
  // Set to true when the agent closed the viewer window.
  WatchSender<bool> viewer_closed;
  // A subscription to the customer's monitor list for each video session; empty: none.
  std::function<std::optional<WatchReceiver<std::optional<DisplayList>>>()> displays;
  // Support mode (a main window started the viewer): the window's toolbar and panel take part
  // in every run; none in the console join mode.
  std::shared_ptr<ViewerSupportLink> support = nullptr;
};

inline constexpr std::uint32_t kConsoleViewerWidth = 960;
inline constexpr std::uint32_t kConsoleViewerHeight = 540;
inline constexpr std::uint32_t kSupportViewerWidth = 1280;
inline constexpr std::uint32_t kSupportViewerHeight = 720;

// The thread body. A run that ends with an error ends the thread and reports the error's text as a
// ViewerClosed call event; the window is closed before that.
void viewer_thread_main(ViewerThreadStart start, ViewerWindow& window, Clock& clock, LineSink lines);

}  // namespace tir
