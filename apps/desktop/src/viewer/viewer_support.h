// The seam between the support-mode viewer window (GUI thread) and the run loop (viewer thread).
// The window runs window-only commands itself (zoom, full screen, panel, toolbar, copy) and posts
// main-window commands to the main window; what needs the customer's monitor list, the shown
// frame, the control epoch or the key-frame timing goes through a 32-entry command queue to the
// run loop. The run loop hands back the list-driven part of the toolbar, latest wins, and tells
// the window once per run that the first picture is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "viewer/viewer_toolbar.h"

namespace tir {

// Where a toolbar, panel or menu command runs.
enum class ViewerCommandRoute : std::uint8_t {
  Window,      // the viewer window on the GUI thread: zoom, full screen, panel, toolbar, copy, popups
  MainWindow,  // posted to the main window (new support window, file and clipboard commands)
  RunLoop,     // queued for the run loop
  EndSupport,  // saves the memo, then ends the support through the main window
  Ignored,
};
ViewerCommandRoute viewer_command_route(int id);

// One queued command. `line` carries the session command of the control button ("request" or
// "pass " and a peer id).
struct ViewerCommand {
  int id = 0;
  std::string line;
  friend bool operator==(const ViewerCommand&, const ViewerCommand&) = default;
};
inline constexpr int kViewerSessionCommand = 1012;

// Commands from the window to the run loop. At most 32 wait; a push past that is dropped.
class ViewerCommandQueue {
 public:
  // False when the command was dropped. Calls the wake-up (outside the lock) after a push.
  bool push(ViewerCommand command);
  std::optional<ViewerCommand> take();
  void clear();
  std::size_t size() const;
  void set_wake(std::function<void()> wake);

 private:
  mutable std::mutex mu_;
  std::deque<ViewerCommand> commands_;
  std::function<void()> wake_;
};

// A value handed from one thread to another where only the newest counts.
template <class T>
class LatestSlot {
 public:
  void publish(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // The value published since the last take, if any.
  std::optional<T> take() {
    std::lock_guard lock(mu_);
    std::optional<T> out = std::move(value_);
    value_.reset();
    return out;
  }

 private:
  std::mutex mu_;
  std::optional<T> value_;
};

// A text one thread sets and others pick up when it changed.
class SharedText {
 public:
  void set(std::string text);
  // The text when it was set after the version `seen`; `seen` becomes the current version.
  std::optional<std::string> take_newer(std::uint64_t& seen) const;
  std::uint64_t version() const;

 private:
  mutable std::mutex mu_;
  std::string text_;
  std::uint64_t version_ = 0;
};

// Shared by the support-mode window and the run loop of each video session.
struct ViewerSupportLink {
  // The window's base title once the customer's name in the session view differs from the one the
  // viewer started with; the run loop and the viewer thread build their titles on the newest.
  SharedText base_title;
  ViewerCommandQueue commands;
  LatestSlot<ListToolbar> toolbar;
  // Called on the viewer thread once per run, after the first picture was shown; the window
  // forwards it to the main window (which then knows the viewer window shows the customer).
  std::function<void()> first_picture;
  // Called on the viewer thread after the toolbar was published.
  std::function<void()> toolbar_changed;
};

}  // namespace tir
