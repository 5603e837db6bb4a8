// What a peer link's transport events mean to the call: the data channels by their labels, the
// announcements a channel makes when it opens, and the call events its messages become; the
// remote video track handed to the received-video reader.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/queue.h"
#include "base/task.h"
#include "rtc/link_events.h"
#include "rtc/video.h"
#include "signaling/call_event.h"

namespace tir {

inline constexpr std::string_view kInputChannelLabel = "input-v1";
inline constexpr std::string_view kFilesChannelLabel = "files-v1";
inline constexpr std::string_view kClipboardFilesChannelLabel = "clipboard-files-v1";

// Announcements sent when a channel opens.
inline constexpr std::string_view kBatchCapText = R"({"type":"batch-cap","fileClipboard":1})";
inline constexpr std::string_view kClipHelloText = R"({"type":"clip-hello"})";

// What one channel's events may hold while the call's event queue is full. Past either bound the
// channel is closed with kChannelBacklogFullText: the transport's one thread carries every channel
// and the link's negotiation, so it cannot be held, and messages are never dropped unsaid. The
// peer's file sender paces only by its own send buffer, so the byte bound leaves a busy session
// loop a few seconds of file data at channel speed before the channel is given up.
struct ChannelBacklogLimits {
  std::size_t bytes = 64u << 20;
  std::size_t messages = 8192;
};
inline constexpr std::string_view kChannelBacklogFullText =
    "수신 대기열이 한도를 넘어 데이터 채널을 닫았습니다: ";

// What the viewing side's video readers write to: the session's 16-entry frame queue and its
// receive counters.
struct ReceivedVideoOutputs {
  Sender<ReceivedFrame> frames;
  std::shared_ptr<VideoReceiveStats> stats;
};

// The observer of one link. By label:
//  - "input-v1" / "files-v1": ChannelReady (is_files for "files-v1") first, then a ChannelMessage
//    per message; "files-v1" announces kBatchCapText when open;
//  - "clipboard-files-v1": ClipboardChannelReady first, then ClipboardChannelMessage events (with
//    a weak handle to answer on); kClipHelloText is announced when open;
//  - any other label: the channel is closed, nothing is queued.
// A channel this side created is made known with channel_created (its ready event is queued
// then); a channel the peer announced, when it opens. Events of one channel keep their order. No
// send here waits on the event queue: when it is full the event goes to a task that waits for
// space, behind which later events of the same channel line up, within ChannelBacklogLimits (past
// them: the channel is closed, its later messages dropped, and ChannelFailed follows the events
// held). A closed queue drops the events.
class LinkRouter final : public LinkObserver, public std::enable_shared_from_this<LinkRouter> {
 public:
  // `video`: the viewing side's outputs (a reader is started for each remote track); none on the
  // sending side.
  LinkRouter(std::string peer_id, Sender<CallEvent> events, const Executor& ex,
             std::optional<ReceivedVideoOutputs> video, ChannelBacklogLimits limits = {});
  ~LinkRouter() override;

  void channel_created(const std::shared_ptr<MessageChannel>& channel);

  void on_channel_open(const std::shared_ptr<MessageChannel>& channel) override;
  void on_message(const std::shared_ptr<MessageChannel>& channel, bool is_text,
                  std::vector<unsigned char> data) override;
  void on_channel_closed(const std::shared_ptr<MessageChannel>& channel) override;
  void on_remote_track(const std::shared_ptr<RemoteVideoTrack>& track) override;

 private:
  struct Route;
  // The channel's route, made (and its ready event queued, or the channel closed) on first sight.
  std::shared_ptr<Route> route(const std::shared_ptr<MessageChannel>& channel);

  std::string peer_id_;
  Sender<CallEvent> events_;
  Executor ex_;
  std::optional<ReceivedVideoOutputs> video_;
  ChannelBacklogLimits limits_;
  std::mutex mu_;
  std::map<const MessageChannel*, std::shared_ptr<Route>> routes_;
};

}  // namespace tir
