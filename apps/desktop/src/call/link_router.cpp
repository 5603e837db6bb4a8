#include "call/link_router.h"

#include <deque>
#include <utility>

#include <boost/asio/post.hpp>

#include "rtc/track_reader.h"

namespace tir {

namespace {

// Moves one channel's events onto the call's event queue in order without a waiting send from
// the caller: a non-waiting send first; when the queue is full, a task takes over and waits for
// space, and every later event of the channel lines up behind it.
class EventForwarder : public std::enable_shared_from_this<EventForwarder> {
 public:
  EventForwarder(Executor ex, Sender<CallEvent> tx) : ex_(std::move(ex)), tx_(std::move(tx)) {}

  void push(CallEvent ev) {
    {
      std::lock_guard lock(mu_);
      if (!draining_ && backlog_.empty()) {
        auto r = tx_.try_send(std::move(ev));
        if (r || r.error().is_closed()) return;  // queued, or nobody listens any more
        ev = std::move(r.error().value);
      }
      backlog_.push_back(std::move(ev));
      if (draining_) return;
      draining_ = true;
    }
    // Outside the lock: the task may start running inline on this thread.
    spawn(ex_, drain(shared_from_this()));
  }

 private:
  static Task<void> drain(std::shared_ptr<EventForwarder> self) {
    for (;;) {
      CallEvent ev;
      {
        std::lock_guard lock(self->mu_);
        if (self->backlog_.empty()) {
          self->draining_ = false;
          co_return;
        }
        ev = std::move(self->backlog_.front());
        self->backlog_.pop_front();
      }
      (void)co_await self->tx_.send(std::move(ev));  // a closed queue drops the event
    }
  }

  Executor ex_;
  Sender<CallEvent> tx_;
  std::mutex mu_;
  std::deque<CallEvent> backlog_;
  bool draining_ = false;
};

}  // namespace

struct LinkRouter::Route {
  enum class Kind { Input, Files, Clipboard, Other };
  Kind kind = Kind::Other;
  std::weak_ptr<MessageChannel> channel;
  std::shared_ptr<EventForwarder> forward;
};

LinkRouter::LinkRouter(std::string peer_id, Sender<CallEvent> events, const Executor& ex,
                       std::optional<ReceivedVideoOutputs> video)
    : peer_id_(std::move(peer_id)), events_(std::move(events)), ex_(unstranded(ex)), video_(std::move(video)) {}

LinkRouter::~LinkRouter() = default;

std::shared_ptr<LinkRouter::Route> LinkRouter::route(const std::shared_ptr<MessageChannel>& channel) {
  std::shared_ptr<Route> r;
  {
    std::lock_guard lock(mu_);
    auto& slot = routes_[channel.get()];
    if (slot && slot->channel.lock() == channel) return slot;
    slot = r = std::make_shared<Route>();
    r->channel = channel;
    const std::string& label = channel->label();
    if (label == kInputChannelLabel) {
      r->kind = Route::Kind::Input;
    } else if (label == kFilesChannelLabel) {
      r->kind = Route::Kind::Files;
    } else if (label == kClipboardFilesChannelLabel) {
      r->kind = Route::Kind::Clipboard;
    }
    if (r->kind != Route::Kind::Other) r->forward = std::make_shared<EventForwarder>(ex_, events_);
    // The ready event is queued under the lock: nothing of this channel can overtake it.
    switch (r->kind) {
      case Route::Kind::Input:
      case Route::Kind::Files:
        r->forward->push(ev::ChannelReady{peer_id_, r->kind == Route::Kind::Files, channel});
        break;
      case Route::Kind::Clipboard:
        r->forward->push(ev::ClipboardChannelReady{peer_id_, channel});
        break;
      case Route::Kind::Other:
        break;
    }
  }
  if (r->kind == Route::Kind::Other) spawn(ex_, [](std::shared_ptr<MessageChannel> ch) -> Task<void> {
    co_await ch->close();
  }(channel));
  return r;
}

void LinkRouter::channel_created(const std::shared_ptr<MessageChannel>& channel) { (void)route(channel); }

void LinkRouter::on_channel_open(const std::shared_ptr<MessageChannel>& channel) {
  auto r = route(channel);
  std::string_view announcement;
  if (r->kind == Route::Kind::Files) announcement = kBatchCapText;
  if (r->kind == Route::Kind::Clipboard) announcement = kClipHelloText;
  if (announcement.empty()) return;
  // Sent from the runtime, not from inside the transport's signal.
  asio::post(ex_, [weak = std::weak_ptr<MessageChannel>(channel), announcement] {
    if (auto ch = weak.lock()) (void)ch->send_text(announcement);  // the result is of no interest
  });
}

void LinkRouter::on_message(const std::shared_ptr<MessageChannel>& channel, bool is_text,
                            std::vector<unsigned char> data) {
  auto r = route(channel);
  switch (r->kind) {
    case Route::Kind::Input:
    case Route::Kind::Files:
      r->forward->push(ev::ChannelMessage{peer_id_, r->kind == Route::Kind::Files, is_text, std::move(data)});
      break;
    case Route::Kind::Clipboard:
      r->forward->push(ev::ClipboardChannelMessage{peer_id_, is_text, std::move(data), channel});
      break;
    case Route::Kind::Other:
      break;
  }
}

void LinkRouter::on_channel_closed(const std::shared_ptr<MessageChannel>& channel) {
  std::lock_guard lock(mu_);
  if (auto it = routes_.find(channel.get()); it != routes_.end() && it->second->channel.lock() == channel) {
    routes_.erase(it);
  }
}

void LinkRouter::on_remote_track(const std::shared_ptr<RemoteVideoTrack>& track) {
  if (!video_) return;
  spawn(ex_, rtc_track_reader(track, video_->frames, video_->stats));
}

}  // namespace tir
