// A viewer run over the fake window and a manual clock, with the session's ends in the test's
// hands: frames, the control status and the customer's monitor list go in, call events come out,
// and the run's status lines are kept.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/watch.h"
#include "support/fake_viewer_window.h"
#include "viewer/viewer_run.h"

namespace tir::testing {

struct ViewerRunHarness {
  ManualClock clock;
  FakeViewerWindow window;
  std::vector<std::string> lines;
  Sender<ReceivedFrame> frames;
  WatchSender<ViewerStatus> status;
  WatchSender<std::optional<DisplayList>> displays;
  Receiver<CallEvent> events;
  std::unique_ptr<ViewerRun> run;

  // Creates the run titled `title`, its status starting at `first` and its monitor list at
  // `list`; without `with_list` the run gets no list to watch. The window's facts are read here,
  // so set them before.
  void start(std::string_view title, std::optional<DisplayList> list, bool with_list = true,
             ViewerStatus first = ViewerStatus::none()) {
    auto [ftx, frx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
    auto [stx, srx] = make_watch(std::move(first));
    auto [dtx, drx] = make_watch(std::move(list));
    auto [etx, erx] = make_queue<CallEvent>(1024);
    frames = std::move(ftx);
    status = std::move(stx);
    displays = std::move(dtx);
    events = std::move(erx);
    ViewerSessionIo io;
    io.frames = std::move(frx);
    io.status = std::move(srx);
    if (with_list) io.displays = std::move(drx);
    auto made = ViewerRun::create(window, std::string(title), std::move(io), std::move(etx), clock,
                                  [this](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(made) << made.error().full_text();
    run = std::move(*made);
  }

  void push(ReceivedFrame f) { ASSERT_TRUE(frames.try_send(std::move(f))); }
  // One step of the run; false once it has ended (or failed, which fails the test).
  bool step() {
    auto r = run->step();
    EXPECT_TRUE(r) << r.error().full_text();
    return r && *r;
  }
  std::vector<CallEvent> take_events() {
    std::vector<CallEvent> out;
    while (auto e = events.try_recv()) out.push_back(std::move(*e));
    return out;
  }
};

}  // namespace tir::testing
