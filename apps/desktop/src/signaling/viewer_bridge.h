// The viewer event bridge: hands one connection's received video to the agent's viewer thread.
// It waits for the first frame, then sends the viewer one start message with everything it needs
// to follow the session by itself. The send is a blocking send on the viewer's start channel, so
// it runs on the blocking pool and never holds a runtime thread.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/blocking_pool.h"
#include "base/queue.h"
#include "base/task.h"
#include "base/watch.h"
#include "signaling/call_event.h"
#include "rtc/video.h"
#include "signaling/session_control.h"

namespace tir {

inline constexpr std::size_t kReceivedFrameQueueCapacity = 16;
inline constexpr std::string_view kViewerGoneText = "영상 창이 종료되었습니다.";

// One start message per connection; the viewer thread owns everything in it afterwards.
struct ViewerStart {
  WatchReceiver<ViewerStatus> status;
  Receiver<ReceivedFrame> frames;
  std::shared_ptr<VideoReceiveStats> link;
  ReceivedFrame first;
};

// The sending end of the viewer thread's start channel (the viewer event sender). The viewer
// thread holds the receiving end and takes start messages with blocking receives; once it has
// ended, a send fails at once and gives the message back.
using ViewerEventSender = Sender<ViewerStart>;

// `forward_viewer_events`. Without a viewer channel (host sessions) it only drains the queue until
// the session ends. When the viewer thread is gone it reports ViewerClosed with
// "영상 창이 종료되었습니다." on the command channel (waiting for room; a closed channel drops it).
Task<void> forward_viewer_events(std::optional<ViewerEventSender> viewer, Receiver<ReceivedFrame> frames,
                                 WatchReceiver<ViewerStatus> status, std::shared_ptr<VideoReceiveStats> link,
                                 Sender<CallEvent> events, BlockingPool& pool);

}  // namespace tir
