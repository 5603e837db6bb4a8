#include "call/link_router.h"

#include <deque>
#include <utility>

#include <boost/asio/post.hpp>

#include "base/log.h"

#include "rtc/track_reader.h"

namespace tir {

namespace {

// Moves one channel's events onto the call's event queue in order without a waiting send from
// the caller: a non-waiting send first; when the queue is full, a task takes over and waits for
// space, and every later event of the channel lines up behind it, within the channel's bounds.
class EventForwarder : public std::enable_shared_from_this<EventForwarder> {
 public:
  enum class Pushed { Queued, OverBound, Dropped };

  EventForwarder(Executor ex, Sender<CallEvent> tx, ChannelBacklogLimits limits)
      : ex_(std::move(ex)), tx_(std::move(tx)), limits_(limits) {}

  // `bytes`: what the event holds of the peer's data. OverBound once, when the event would take
  // the backlog past its bounds (it is not queued); Dropped for every event after that.
  Pushed push(CallEvent ev, std::size_t bytes) {
    {
      std::lock_guard lock(mu_);
      if (over_) return Pushed::Dropped;
      if (!draining_ && backlog_.empty()) {
        auto r = tx_.try_send(std::move(ev));
        if (r || r.error().is_closed()) return Pushed::Queued;  // queued, or nobody listens any more
        ev = std::move(r.error().value);
      }
      if (held_messages_ + 1 > limits_.messages || held_bytes_ + bytes > limits_.bytes) {
        over_ = true;
        return Pushed::OverBound;
      }
      backlog_.push_back(Held{std::move(ev), bytes});
      ++held_messages_;
      held_bytes_ += bytes;
      if (draining_) return Pushed::Queued;
      draining_ = true;
    }
    // Outside the lock: the task may start running inline on this thread.
    spawn(ex_, drain(shared_from_this()));
    return Pushed::Queued;
  }

  // The channel's last event, queued behind what is held whatever the bounds.
  void push_last(CallEvent ev) {
    {
      std::lock_guard lock(mu_);
      backlog_.push_back(Held{std::move(ev), 0});
      ++held_messages_;
      if (draining_) return;
      draining_ = true;
    }
    spawn(ex_, drain(shared_from_this()));
  }

 private:
  struct Held {
    CallEvent event;
    std::size_t bytes = 0;
  };

  static Task<void> drain(std::shared_ptr<EventForwarder> self) {
    for (;;) {
      Held next;
      {
        std::lock_guard lock(self->mu_);
        if (self->backlog_.empty()) {
          self->draining_ = false;
          co_return;
        }
        next = std::move(self->backlog_.front());
        self->backlog_.pop_front();
      }
      (void)co_await self->tx_.send(std::move(next.event));  // a closed queue drops the event
      // Held until the queue took it.
      std::lock_guard lock(self->mu_);
      --self->held_messages_;
      self->held_bytes_ -= next.bytes;
    }
  }

  Executor ex_;
  Sender<CallEvent> tx_;
  const ChannelBacklogLimits limits_;
  std::mutex mu_;
  std::deque<Held> backlog_;
  // What the backlog and the event being sent from it hold.
  std::size_t held_messages_ = 0;
  std::size_t held_bytes_ = 0;
  bool draining_ = false;
  bool over_ = false;
};

}  // namespace

struct LinkRouter::Route {
  enum class Kind { Input, Files, Clipboard, Other };
  Kind kind = Kind::Other;
  std::weak_ptr<MessageChannel> channel;
  std::shared_ptr<EventForwarder> forward;
};

LinkRouter::LinkRouter(std::string peer_id, Sender<CallEvent> events, const Executor& ex,
                       std::optional<ReceivedVideoOutputs> video, ChannelBacklogLimits limits)
    : peer_id_(std::move(peer_id)),
      events_(std::move(events)),
      ex_(unstranded(ex)),
      video_(std::move(video)),
      limits_(limits) {}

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
    if (r->kind != Route::Kind::Other) r->forward = std::make_shared<EventForwarder>(ex_, events_, limits_);
    // The ready event is queued under the lock: nothing of this channel can overtake it.
    switch (r->kind) {
      case Route::Kind::Input:
      case Route::Kind::Files:
        r->forward->push(ev::ChannelReady{peer_id_, r->kind == Route::Kind::Files, channel}, 0);
        break;
      case Route::Kind::Clipboard:
        r->forward->push(ev::ClipboardChannelReady{peer_id_, channel}, 0);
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
  const std::size_t bytes = data.size();
  EventForwarder::Pushed pushed = EventForwarder::Pushed::Dropped;
  switch (r->kind) {
    case Route::Kind::Input:
    case Route::Kind::Files:
      pushed =
          r->forward->push(ev::ChannelMessage{peer_id_, r->kind == Route::Kind::Files, is_text, std::move(data)}, bytes);
      break;
    case Route::Kind::Clipboard:
      pushed = r->forward->push(ev::ClipboardChannelMessage{peer_id_, is_text, std::move(data), channel}, bytes);
      break;
    case Route::Kind::Other:
      return;
  }
  if (pushed != EventForwarder::Pushed::OverBound) return;
  // The call has not kept up with this channel: it is closed rather than held without bound.
  const std::string text = std::string(kChannelBacklogFullText) + channel->label();
  log_warn("link", "peer ", peer_id_, ": ", text);
  r->forward->push_last(ev::ChannelFailed{peer_id_, channel->label(), text});
  spawn(ex_, [](std::shared_ptr<MessageChannel> ch) -> Task<void> { co_await ch->close(); }(channel));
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
