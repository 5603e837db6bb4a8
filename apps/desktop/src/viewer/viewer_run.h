// The viewer's run loop for one video session: takes the received VP8 frames, decodes them,
// presents the pictures in the framebuffer window, keeps the title and menus in step with the
// customer's monitor list, asks for key frames, and turns the agent's mouse and keyboard over the
// picture into input events. It runs on the viewer thread; the window lives on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/error.h"
#include "base/queue.h"
#include "base/watch.h"
#include "call/control_state.h"
#include "platform/viewer_window.h"
#include "rtc/video.h"
#include "screen/viewer_decoder.h"
#include "signaling/call_event.h"
#include "signaling/session_control.h"
#include "viewer/viewer_support.h"

namespace tir {

// Title texts of the viewer window.
std::string viewer_base_title(std::string_view customer_name);
inline constexpr std::string_view kViewerConnectingSuffix = "   |   화면 연결 중";
inline constexpr std::string_view kViewerReconnectingSuffix = " · 화면 다시 연결 중";
inline constexpr std::string_view kViewerSwitchingSuffix = " · 모니터 전환 중";
inline constexpr std::string_view kViewerPointerSuffix = " · 고객에게 가리킬 위치를 클릭하세요";
// The colour of an empty picture area (dark navy).
inline constexpr std::uint32_t kViewerEmptyColour = 0x0017232D;

// Menu command ids.
namespace viewer_cmd {
inline constexpr int kPointer = 1001;
inline constexpr int kAuto = 1002;
inline constexpr int kSharp = 1003;
inline constexpr int kDiagnostics = 1004;
inline constexpr int kSecureAttention = 1005;
inline constexpr int kEco = 1006;
inline constexpr int kOriginal = 1007;
inline constexpr int kRefresh = 1008;
}  // namespace viewer_cmd

// The message a key press sends ("key" or "chord"), or none.
std::optional<nlohmann::json> viewer_key_message(std::uint16_t vk, bool ctrl, bool alt, bool shift, bool chords);

// One video session as the viewer follows it.
struct ViewerSessionIo {
  Receiver<ReceivedFrame> frames;
  std::optional<ReceivedFrame> first;
  std::shared_ptr<VideoReceiveStats> stats;
  // The session's view of this viewer (control epoch); closed when the session drops the peer.
  WatchReceiver<ViewerStatus> status;
  // The customer's monitor list, when the session publishes it.
  std::optional<WatchReceiver<std::optional<DisplayList>>> displays;
};

// The status text of the title for a monitor list.
std::string viewer_status_text(const DisplayList& list);
// The tool menu for the list current when the menus are first built; a support-mode run adds the
// zoom items and the full-screen item after the refresh item.
ViewerMenu viewer_tool_menu(const DisplayList& list, bool support = false);
// The quality mode of a quality command id when the id belongs to the list's quality set.
std::optional<QualityMode> viewer_quality_of(const DisplayList& list, int id);
// The monitor menu, the selected monitor checked.
ViewerMenu viewer_monitor_menu(const DisplayList& list);

class ViewerRun {
 public:
  // Creates the decoder ("vpx_codec_dec_init_ver" with libvpx's text on failure).
  static Result<std::unique_ptr<ViewerRun>> create(ViewerWindow& window, std::string base_title, ViewerSessionIo io,
                                                   Sender<CallEvent> events, Clock& clock, LineSink lines);
  ~ViewerRun();
  ViewerRun(const ViewerRun&) = delete;
  ViewerRun& operator=(const ViewerRun&) = delete;

  // One iteration without the wait: true to go on, false when the run ended normally (window
  // closed, session gone), an error when it ended with one.
  Result<bool> step();
  // Nothing is held or pending: the loop may wait for a frame or input.
  bool may_wait() const;
  // Ends the run: releases a held button, removes the menus.
  void finish();
  // Support mode: the toolbar and tool panel of the window take part; their commands arrive
  // through the link's queue and the run publishes the list-driven toolbar there. Call before
  // the first step.
  void attach_support(std::shared_ptr<ViewerSupportLink> link);

  std::uint32_t shown_frame() const;
  bool frames_waiting() const { return io_.first.has_value() || io_.frames.len() > 0; }
  VideoReceiveStats& stats() { return *io_.stats; }

 private:
  struct Pointer {
    std::optional<PicturePoint> last_sent;
    std::optional<PicturePoint> pending;
    std::optional<Clock::TimePoint> last_move;
    enum class Held { None, Left, Right } held = Held::None;
  };
  struct Drain {
    std::optional<std::uint64_t> epoch;
    std::optional<std::uint32_t> frame;
    bool tools = false;
    bool console = false;
  };

  ViewerRun(ViewerWindow& window, std::string base_title, ViewerSessionIo io, Sender<CallEvent> events, Clock& clock,
            std::unique_ptr<ViewerDecoder> decoder);

  bool follow_list();
  Status take_frames(bool minimised);
  void present();
  void handle_command(int id);
  void handle_support_command(const ViewerCommand& command);
  void support_step();
  void publish_toolbar();
  void drain_input(bool command_handled);

  std::optional<std::uint64_t> epoch() const;
  bool picture_live() const;
  bool show_flag() const;
  Drain drain_context() const;
  std::optional<PicturePoint> map_point(std::int32_t x, std::int32_t y) const;
  void send_input(nlohmann::json msg, const Drain& ctx);
  void send_request(nlohmann::json msg);
  void pointer_move(PicturePoint p, const Drain& ctx);
  void release_pointer(const Drain& ctx);
  void release_and_clear();
  bool set_status_title();
  void follow_base_title();

  ViewerWindow& window_;
  std::string base_title_;
  ViewerSessionIo io_;
  Sender<CallEvent> events_;
  Clock& clock_;
  std::unique_ptr<ViewerDecoder> decoder_;

  std::optional<DisplayList> list_;
  bool list_seen_ = false;
  std::optional<ViewerStatus> status_;
  std::optional<ViewerMenu> monitor_menu_;
  std::optional<ViewerMenu> tool_menu_;
  std::optional<std::string> pending_switch_;
  bool pointer_armed_ = false;
  bool converted_ = false;  // a picture was converted in this run
  std::optional<bool> shown_flag_;  // the show flag last presented
  bool minimised_ = false;
  bool presented_ = false;  // something was presented in this iteration
  Pointer pointer_;

  // Support mode.
  struct SupportWindowRequest {
    bool minimize = false;
    std::optional<std::uint64_t> epoch;
    Clock::TimePoint due;
    int sends_left = 0;
  };
  std::shared_ptr<ViewerSupportLink> support_;
  std::optional<SupportWindowRequest> support_window_;
  std::optional<ListToolbar> published_;
  bool hidden_reported_ = false;
  bool first_picture_told_ = false;
  std::uint64_t title_seen_ = 0;
};

// The loop: steps, waits up to 16 ms (80 ms while minimised) for a frame, input or a window
// change, and passes every iteration through the 60 Hz update-rate limiter. Returns when the run
// ends; the menus are removed and a held button is released either way. The caller connects the
// window's wake-up to `wakeup`; the frame writer's wake is connected here.
// With `support`, the run takes part in the support-mode window's toolbar and panel.
Status viewer_run(ViewerWindow& window, std::string base_title, ViewerSessionIo io, Sender<CallEvent> events,
                  Clock& clock, LineSink lines, ViewerWakeup& wakeup,
                  std::shared_ptr<ViewerSupportLink> support = nullptr);

}  // namespace tir
