// The session's side of one viewer start, as the session hands a connection's video to the viewer
// thread, and the customer's monitor list of one 320 x 180 monitor (the size of the test streams).
#pragma once

#include <memory>
#include <utility>

#include "base/queue.h"
#include "base/watch.h"
#include "call/control_state.h"
#include "rtc/video.h"
#include "signaling/viewer_bridge.h"

namespace tir::testing {

// The start message, and the ends the test keeps: frames and the control status go in here.
struct ViewerSession {
  Sender<ReceivedFrame> frames;
  WatchSender<ViewerStatus> status;
  ViewerStart start;
};

// A start whose first picture is `first`; the status starts at none.
inline ViewerSession make_viewer_session(ReceivedFrame first) {
  auto [ftx, frx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
  auto [stx, srx] = make_watch(ViewerStatus::none());
  return ViewerSession{std::move(ftx), std::move(stx),
                       ViewerStart{std::move(srx), std::move(frx), std::make_shared<VideoReceiveStats>(), std::move(first)}};
}

inline DisplayList one_monitor() {
  DisplayList l;
  l.items = {{"DISPLAY1", 320, 180, true}};
  l.selected = "DISPLAY1";
  l.since = 0;
  return l;
}

}  // namespace tir::testing
