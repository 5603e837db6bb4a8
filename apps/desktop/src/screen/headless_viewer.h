// A viewing session without a window (a console join with no display): the decoding core runs
// on its own thread over the session's received-frame queue, counts pictures for the session's
// keep-alive, prints the "VIDEO" lines and sends key-frame requests; nothing is shown and no
// input is captured.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "rtc/video.h"
#include "screen/viewer_decoder.h"
#include "signaling/call_event.h"
#include "signaling/viewer_bridge.h"

namespace tir {

// What a run without a window needs from the session.
struct HeadlessViewerIo {
  // The session's received frames (the queue closing ends the run) and the first frame, if the
  // session took it already.
  Receiver<ReceivedFrame> frames;
  std::optional<ReceivedFrame> first;
  std::shared_ptr<VideoReceiveStats> stats;
  // Asks the customer for a key frame of this SSRC; false when the session no longer listens
  // (the run then ends).
  std::function<bool(std::uint32_t)> request_key_frame;
  // False once the session has dropped the peer (the run then ends); empty: always true.
  std::function<bool()> alive;
  LineSink lines;
};

// Decodes on the calling thread until the session ends, `stop` is set or an error ends the run.
// Pictures are decoded, counted and reported but not converted. Waits at most 16 ms at a time,
// woken early by the frame writer through the counters' wake slot.
Status run_headless_viewer(HeadlessViewerIo io, Clock& clock, const std::atomic<bool>& stop);

// The inputs of a run from the session's viewer start message: key-frame requests go on the
// call-event queue as KeyFrameRequest events (a full queue drops one: the next follows within
// 300 ms; a closed queue ends the run), and the run ends when the session closes its status
// watch or its frame queue.
HeadlessViewerIo headless_viewer_io(ViewerStart start, Sender<CallEvent> events, LineSink lines = {});

}  // namespace tir
