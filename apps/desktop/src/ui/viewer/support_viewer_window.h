// The viewer window of a support session (Qt): the customer's picture painted between a dark
// toolbar column on the left and a light tool panel on the right, at fit or at a fixed zoom with
// middle-button panning, and full screen on the monitor nearest the window. It is the run loop's
// ViewerWindow: pictures arrive latest-wins (shared, never copied), input is mapped through the
// rectangle painted. Window-only commands (zoom, full screen, panel, toolbar, copy, popups) run
// here on the GUI thread; commands that need the monitor list, the shown frame or the control
// epoch go to the run loop through the support link's queue; file, clipboard and new-window
// commands go to the main window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/viewer_window.h"
#include "viewer/viewer_canvas.h"
#include "viewer/viewer_panel_layout.h"
#include "viewer/viewer_support.h"
#include "viewer/viewer_toolbar.h"

class QWidget;

namespace tir {

class SupportViewerWindowImpl;

class SupportViewerWindow final : public ViewerWindow {
 public:
  // What the window asks of the main window; every hook runs on the GUI thread.
  struct Hooks {
    // Posts a command id to the main window (106, 139, 140, 141, 142, 203, 204, 269).
    std::function<void(int id)> post_main;
    // The first picture of a video session is shown.
    std::function<void()> first_picture;
    // Saves the memo text as the session's note and calls `done` on the GUI thread with nothing or
    // the error text (the save runs away from the GUI thread; `done` may also run at once).
    std::function<void(std::string note, std::function<void(std::optional<std::string> error)> done)> save_memo;
    // The agent opened (true) or closed (false) the memo page.
    std::function<void(bool open)> show_notes;
    // Files dropped on the window (their local paths), for the main window to send.
    std::function<void(std::vector<std::string> paths)> files_dropped;
  };

  // What the test-build state dump and tests read.
  struct State {
    std::int32_t zoom = 0;
    bool full_screen = false;
    bool toolbar_open = true;
    bool panel_open = false;
    int open_tool = 0;
    CanvasStrips strips;
    std::optional<CanvasRect> picture;  // where the picture was last painted
    std::int32_t pan_x = 0, pan_y = 0;
  };

  // Builds the window hidden; needs a QApplication on the calling (GUI) thread.
  SupportViewerWindow(std::shared_ptr<ViewerSupportLink> link, Hooks hooks);
  ~SupportViewerWindow() override;

  // ---- ViewerWindow: safe from the viewer thread ----
  void open(std::string title, std::uint32_t width, std::uint32_t height) override;
  void close() override;
  ViewerWindowFacts facts() const override;
  void set_title(std::string title) override;
  void show_picture(std::uint32_t width, std::uint32_t height, std::span<const std::uint32_t> pixels) override;
  std::uint32_t picture_top_bits() const override;
  void show_shared_picture(std::uint32_t width, std::uint32_t height,
                           std::shared_ptr<const std::vector<std::uint32_t>> pixels) override;
  void set_menus(std::vector<ViewerMenu> menus) override;
  std::optional<int> take_command() override;
  ViewerInputQueue& input() override;
  void set_wake(std::function<void()> wake) override;
  std::optional<PicturePoint> picture_point(std::uint32_t width, std::uint32_t height, std::int32_t x,
                                            std::int32_t y) const override;

  // ---- GUI thread ----
  // The session's view changed.
  void set_session_facts(const ViewerSessionFacts& facts);
  // The memo page's texts for the session whose note is `key`: filled when the key appears or
  // changes, never over text the agent typed and did not save.
  void set_memo(const std::string& key, const std::string& heading, const std::string& previous,
                const std::string& note);
  // A click on a toolbar or panel control, a menu choice or a key command (F11).
  void command(int id);
  // The memo page for a session whose history line cannot be read: the error's text in the
  // status line, the memo edit disabled.
  void set_memo_unavailable(const std::string& text);
  // Reads as closed from now on: the run loop ends at its next step (the owner is going).
  void end();
  // Opens the memo page without storing the agent's choice (the saved choice reopens it).
  void open_memo_page();
  // The memo's text, and whether it holds typing not yet saved.
  std::string memo_text();
  bool memo_unsaved();
  // Shows an error box owned by this window (plain text, opened without a nested event loop).
  void show_error(const std::string& text);
  // Shows the window normally and brings it to the front.
  void bring_forward();
  // Uses `dpi` instead of the screen's (tests).
  void set_dpi_override(int dpi);
  State state() const;
  // The test-build state record of the window: zoom, full screen, strips, the painted picture,
  // the panel, and every toolbar and panel control's text, visibility and enabled state (JSON).
  std::string state_json();
  QWidget* widget();
  // A control of the toolbar or the panel by its id, or none.
  QWidget* control(int id);
  // The text a control shows (a button's caption, a label's or an edit's text).
  std::string control_text(int id);

 private:
  std::unique_ptr<SupportViewerWindowImpl> impl_;
};

}  // namespace tir
