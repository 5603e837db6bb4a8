#include "rtc/data_channel.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>

#include "base/select.h"
#include "rtc/internal.h"

namespace tir {

namespace {

struct IncomingMessage {
  bool is_string = false;
  std::vector<unsigned char> data;
};

// Moves one channel's events onto the command channel in order without a waiting send from the
// caller: a non-waiting send first; when the queue is full, a task takes over and waits for
// space, and every later event of the channel lines up behind it.
class EventForwarder : public std::enable_shared_from_this<EventForwarder> {
 public:
  EventForwarder(Executor ex, CallEventSender tx) : ex_(std::move(ex)), tx_(std::move(tx)) {}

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
  CallEventSender tx_;
  std::mutex mu_;
  std::deque<CallEvent> backlog_;
  bool draining_ = false;
};

}  // namespace

struct DataChannel::Impl {
  GstWebRTCDataChannel* ch = nullptr;  // owned reference
  std::string label;
  Executor ex;

  std::mutex mu;
  std::vector<gulong> handler_ids;
  std::deque<IncomingMessage> pending;                 // before a sink is installed
  std::function<void(IncomingMessage&&)> sink;
  bool sink_installed = false;
  bool discard = false;                                // messages are dropped (unknown label)
  bool opened = false;
  bool open_fired = false;
  std::function<void()> on_open;

  std::atomic<bool> closed{false};
  Notify low;
  Notify closed_notify;

  void deliver(IncomingMessage&& m) {
    std::lock_guard lock(mu);
    if (discard) return;
    if (sink_installed) {
      sink(std::move(m));
    } else {
      pending.push_back(std::move(m));
    }
  }

  void install_sink(std::function<void(IncomingMessage&&)> s) {
    std::lock_guard lock(mu);
    sink = std::move(s);
    sink_installed = true;
    while (!pending.empty()) {
      sink(std::move(pending.front()));
      pending.pop_front();
    }
  }

  // Runs `fn` on the executor once the channel is open (at once when it is open already).
  void install_open_handler(std::function<void()> fn) {
    std::lock_guard lock(mu);
    on_open = std::move(fn);
    if (opened && !open_fired) {
      open_fired = true;
      asio::post(ex, on_open);
    }
  }

  void opened_now() {
    std::lock_guard lock(mu);
    opened = true;
    if (on_open && !open_fired) {
      open_fired = true;
      asio::post(ex, on_open);
    }
  }
};

namespace {

using Self = std::shared_ptr<DataChannel>;

void on_message_string(GstWebRTCDataChannel*, gchar* str, gpointer data) {
  const Self& self = *static_cast<Self*>(data);
  const std::size_t n = str ? std::strlen(str) : 0;
  if (n > kMaxChannelMessageBytes) return;
  IncomingMessage m{true, std::vector<unsigned char>(str, str + n)};
  self->impl().deliver(std::move(m));
}

void on_message_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  const Self& self = *static_cast<Self*>(data);
  gsize n = 0;
  const auto* p = bytes ? static_cast<const unsigned char*>(g_bytes_get_data(bytes, &n)) : nullptr;
  if (n > kMaxChannelMessageBytes) return;
  IncomingMessage m{false, p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>{}};
  self->impl().deliver(std::move(m));
}

void on_open(GstWebRTCDataChannel*, gpointer data) { (*static_cast<Self*>(data))->impl().opened_now(); }

void on_close(GstWebRTCDataChannel*, gpointer data) {
  auto& impl = (*static_cast<Self*>(data))->impl();
  impl.closed.store(true);
  impl.closed_notify.notify_waiters();
  impl.closed_notify.notify_one();
  impl.low.notify_one();
}

void on_buffered_amount_low(GstWebRTCDataChannel*, gpointer data) {
  (*static_cast<Self*>(data))->impl().low.notify_one();
}

void free_self(gpointer data, GClosure*) { delete static_cast<Self*>(data); }

}  // namespace

DataChannel::DataChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DataChannel::~DataChannel() {
  if (impl_ && impl_->ch) gst_object_unref(impl_->ch);
}

const std::string& DataChannel::label() const noexcept { return impl_->label; }

DataChannel::State DataChannel::ready_state() const {
  GstWebRTCDataChannelState st{};
  g_object_get(impl_->ch, "ready-state", &st, nullptr);
  const int v = static_cast<int>(st);
  return v >= 1 && v <= 4 ? static_cast<State>(v) : State::Closed;
}

// An empty message goes out as a zero-length SCTP send, which the transport refuses by failing
// the whole channel: it is refused here instead.
constexpr const char* kEmptyMessageText = "빈 메시지는 데이터 채널로 보낼 수 없습니다.";

Status DataChannel::send_text(std::string_view text) {
  if (text.empty()) return fail(kEmptyMessageText);
  if (ready_state() != State::Open) return fail("데이터 채널이 열려 있지 않습니다.");
  std::string copy(text);
  GError* err = nullptr;
  if (!gst_webrtc_data_channel_send_string_full(impl_->ch, copy.c_str(), &err)) {
    Error e("데이터 채널 전송 실패");
    if (err) {
      e = std::move(e).with_cause(gst::error_text(err));
      g_error_free(err);
    }
    return fail(std::move(e));
  }
  return {};
}

Status DataChannel::send_binary(ByteView data) {
  if (data.empty()) return fail(kEmptyMessageText);
  if (ready_state() != State::Open) return fail("데이터 채널이 열려 있지 않습니다.");
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GError* err = nullptr;
  const gboolean ok = gst_webrtc_data_channel_send_data_full(impl_->ch, bytes, &err);
  g_bytes_unref(bytes);
  if (!ok) {
    Error e("데이터 채널 전송 실패");
    if (err) {
      e = std::move(e).with_cause(gst::error_text(err));
      g_error_free(err);
    }
    return fail(std::move(e));
  }
  return {};
}

std::uint64_t DataChannel::buffered_amount() const {
  guint64 v = 0;
  g_object_get(impl_->ch, "buffered-amount", &v, nullptr);
  return v;
}

void DataChannel::set_buffered_amount_low_threshold(std::uint64_t bytes) {
  g_object_set(impl_->ch, "buffered-amount-low-threshold", static_cast<guint64>(bytes), nullptr);
}

std::uint64_t DataChannel::buffered_amount_low_threshold() const {
  guint64 v = 0;
  g_object_get(impl_->ch, "buffered-amount-low-threshold", &v, nullptr);
  return v;
}

Task<bool> DataChannel::wait_buffered_amount_low(Clock& clock, Clock::Duration limit) {
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (impl_->closed.load() || ready_state() == State::Closed) co_return false;
    if (buffered_amount() <= buffered_amount_low_threshold()) co_return true;
    const auto now = clock.now();
    if (now >= deadline) co_return false;
    auto r = co_await with_timeout(clock, deadline - now, impl_->low.notified());
    if (!r) co_return buffered_amount() <= buffered_amount_low_threshold();
  }
}

Task<void> DataChannel::close() {
  if (!impl_->closed.load() && ready_state() != State::Closed) {
    gst_webrtc_data_channel_close(impl_->ch);
    auto& clock = SystemClock::instance();
    const auto deadline = clock.now() + std::chrono::seconds(5);
    while (!impl_->closed.load() && ready_state() != State::Closed) {
      const auto now = clock.now();
      if (now >= deadline) break;
      // Polled as well: a channel that never opened may close without a signal.
      (void)co_await with_timeout(clock, std::min<Clock::Duration>(deadline - now, std::chrono::milliseconds(50)),
                                  impl_->closed_notify.notified());
    }
  }
  co_return;
}

namespace rtc_detail {

std::shared_ptr<DataChannel> wrap_data_channel(GstWebRTCDataChannel* ch, const Executor& ex) {
  auto impl = std::make_unique<DataChannel::Impl>();
  impl->ch = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(ch));
  gchar* label = nullptr;
  g_object_get(ch, "label", &label, nullptr);
  impl->label = label ? label : "";
  g_free(label);
  impl->ex = gst::plain_executor(ex);
  auto self = std::make_shared<DataChannel>(std::move(impl));
  auto& d = self->impl();

  auto connect = [&](const char* signal, GCallback cb) {
    // Each connection owns a handle to the channel until it is disconnected.
    d.handler_ids.push_back(g_signal_connect_data(ch, signal, cb, new Self(self), free_self, GConnectFlags{}));
  };
  {
    std::lock_guard lock(d.mu);
    connect("on-message-string", G_CALLBACK(on_message_string));
    connect("on-message-data", G_CALLBACK(on_message_data));
    connect("on-open", G_CALLBACK(on_open));
    connect("on-close", G_CALLBACK(on_close));
    connect("on-buffered-amount-low", G_CALLBACK(on_buffered_amount_low));
  }
  // A channel that reached us through the peer is usually open already.
  if (self->ready_state() == DataChannel::State::Open) d.opened_now();
  return self;
}

void detach_data_channel(DataChannel& ch) {
  auto& d = ch.impl();
  std::vector<gulong> ids;
  {
    std::lock_guard lock(d.mu);
    ids.swap(d.handler_ids);
    d.discard = true;
    d.pending.clear();
  }
  d.closed.store(true);
  d.closed_notify.notify_one();
  d.low.notify_one();
  // Outside the lock: disconnecting frees the handles, possibly the last one to `ch`.
  std::function<void(IncomingMessage&&)> sink;
  std::function<void()> open;
  {
    std::lock_guard lock(d.mu);
    sink.swap(d.sink);
    open.swap(d.on_open);
  }
  auto keep = ch.shared_from_this();
  for (gulong id : ids) g_signal_handler_disconnect(d.ch, id);
}

}  // namespace rtc_detail

namespace {

std::function<void()> announcement(std::weak_ptr<DataChannel> weak, std::string_view text) {
  return [weak = std::move(weak), text] {
    if (auto ch = weak.lock()) (void)ch->send_text(text);  // the result is of no interest
  };
}

}  // namespace

Task<void> rtc_attach_channel_handlers(std::string peer_id, std::shared_ptr<DataChannel> channel,
                                       CallEventSender events) {
  const std::string label = channel->label();
  auto& d = channel->impl();
  if (label == kInputChannelLabel || label == kFilesChannelLabel) {
    const bool is_files = label == kFilesChannelLabel;
    if (is_files) d.install_open_handler(announcement(channel, kBatchCapText));
    auto fwd = std::make_shared<EventForwarder>(d.ex, std::move(events));
    fwd->push(ev::ChannelReady{peer_id, is_files, channel});
    d.install_sink([fwd, peer_id, is_files](IncomingMessage&& m) {
      fwd->push(ev::ChannelMessage{peer_id, is_files, m.is_string, std::move(m.data)});
    });
  } else if (label == kClipboardFilesChannelLabel) {
    auto fwd = std::make_shared<EventForwarder>(d.ex, std::move(events));
    fwd->push(ev::ClipboardChannelReady{peer_id, channel});
    std::weak_ptr<DataChannel> weak = channel;
    d.install_sink([fwd, peer_id, weak](IncomingMessage&& m) {
      fwd->push(ev::ClipboardChannelMessage{peer_id, m.is_string, std::move(m.data), weak});
    });
    d.install_open_handler(announcement(channel, kClipHelloText));
  } else {
    {
      std::lock_guard lock(d.mu);
      d.discard = true;
      d.pending.clear();
    }
    co_await channel->close();
  }
}

}  // namespace tir
