#include "rtc/data_channel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/select.h"

namespace tir::rtc_detail {

class DataChannel final : public MessageChannel, public std::enable_shared_from_this<DataChannel> {
 public:
  enum class State : int { Connecting = 1, Open = 2, Closing = 3, Closed = 4 };

  DataChannel(GstWebRTCDataChannel* ch, std::string label, std::shared_ptr<LinkObserver> observer)
      : ch_(ch), label_(std::move(label)), observer_(std::move(observer)) {}
  ~DataChannel() override { gst_object_unref(ch_); }
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  const std::string& label() const noexcept override { return label_; }
  bool is_open() const override { return ready_state() == State::Open; }
  Status send_text(std::string_view text) override;
  Status send_binary(ByteView data) override;
  std::uint64_t buffered_amount() const override;
  Task<bool> wait_buffered_amount_low(std::uint64_t threshold, Clock& clock, Clock::Duration limit) override;
  Task<void> close() override;

  State ready_state() const {
    GstWebRTCDataChannelState st{};
    g_object_get(ch_, "ready-state", &st, nullptr);
    const int v = static_cast<int>(st);
    return v >= 1 && v <= 4 ? static_cast<State>(v) : State::Closed;
  }

  // ---- the transport's side (its threads) ----
  void connect_signals();
  void disconnect_signals();
  void opened() {
    if (open_reported_.exchange(true)) return;
    if (auto o = observer()) o->on_channel_open(shared_from_this());
  }
  void message(bool is_text, std::vector<unsigned char> data) {
    if (auto o = observer()) o->on_message(shared_from_this(), is_text, std::move(data));
  }
  void closed() {
    closed_.store(true);
    closed_notify_.notify_waiters();
    closed_notify_.notify_one();
    low_.notify_one();
    if (closed_reported_.exchange(true)) return;
    if (auto o = observer()) o->on_channel_closed(shared_from_this());
  }
  void buffered_low() { low_.notify_one(); }

 private:
  std::shared_ptr<LinkObserver> observer() {
    std::lock_guard lock(mu_);
    return observer_;
  }

  GstWebRTCDataChannel* ch_;  // owned reference
  std::string label_;
  std::mutex mu_;
  std::shared_ptr<LinkObserver> observer_;  // none once detached
  std::vector<gulong> handler_ids_;
  std::atomic<bool> open_reported_{false};
  std::atomic<bool> closed_reported_{false};
  std::atomic<bool> closed_{false};
  Notify low_;
  Notify closed_notify_;
};

namespace {

using Self = std::shared_ptr<DataChannel>;

void on_message_string(GstWebRTCDataChannel*, gchar* str, gpointer data) {
  const std::size_t n = str ? std::strlen(str) : 0;
  if (n > kMaxChannelMessageBytes) return;
  (*static_cast<Self*>(data))->message(true, std::vector<unsigned char>(str, str + n));
}

void on_message_data(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  gsize n = 0;
  const auto* p = bytes ? static_cast<const unsigned char*>(g_bytes_get_data(bytes, &n)) : nullptr;
  if (n > kMaxChannelMessageBytes) return;
  (*static_cast<Self*>(data))->message(false, p ? std::vector<unsigned char>(p, p + n) : std::vector<unsigned char>{});
}

void on_open(GstWebRTCDataChannel*, gpointer data) { (*static_cast<Self*>(data))->opened(); }
void on_close(GstWebRTCDataChannel*, gpointer data) { (*static_cast<Self*>(data))->closed(); }
void on_buffered_amount_low(GstWebRTCDataChannel*, gpointer data) { (*static_cast<Self*>(data))->buffered_low(); }
void free_self(gpointer data, GClosure*) { delete static_cast<Self*>(data); }

// An empty message goes out as a zero-length SCTP send, which the transport refuses by failing
// the whole channel: it is refused here instead.
constexpr const char* kEmptyMessageText = "빈 메시지는 데이터 채널로 보낼 수 없습니다.";
constexpr const char* kNotOpenText = "데이터 채널이 열려 있지 않습니다.";

Status send_failed(GError* err) {
  Error e("데이터 채널 전송 실패");
  if (err) {
    e = std::move(e).with_cause(gst::error_text(err));
    g_error_free(err);
  }
  return fail(std::move(e));
}

}  // namespace

void DataChannel::connect_signals() {
  auto connect = [&](const char* signal, GCallback cb) {
    // Each connection owns a handle to the channel until it is disconnected.
    handler_ids_.push_back(g_signal_connect_data(ch_, signal, cb, new Self(shared_from_this()), free_self,
                                                 GConnectFlags{}));
  };
  std::lock_guard lock(mu_);
  connect("on-message-string", G_CALLBACK(on_message_string));
  connect("on-message-data", G_CALLBACK(on_message_data));
  connect("on-open", G_CALLBACK(on_open));
  connect("on-close", G_CALLBACK(on_close));
  connect("on-buffered-amount-low", G_CALLBACK(on_buffered_amount_low));
}

void DataChannel::disconnect_signals() {
  std::vector<gulong> ids;
  std::shared_ptr<LinkObserver> observer;
  {
    std::lock_guard lock(mu_);
    ids.swap(handler_ids_);
    observer.swap(observer_);
  }
  closed_.store(true);
  closed_notify_.notify_one();
  low_.notify_one();
  // Outside the lock: disconnecting frees the handles, possibly the last but this one.
  auto keep = shared_from_this();
  for (gulong id : ids) g_signal_handler_disconnect(ch_, id);
}

Status DataChannel::send_text(std::string_view text) {
  if (text.empty()) return fail(kEmptyMessageText);
  if (ready_state() != State::Open) return fail(kNotOpenText);
  std::string copy(text);
  GError* err = nullptr;
  if (!gst_webrtc_data_channel_send_string_full(ch_, copy.c_str(), &err)) return send_failed(err);
  return {};
}

Status DataChannel::send_binary(ByteView data) {
  if (data.empty()) return fail(kEmptyMessageText);
  if (ready_state() != State::Open) return fail(kNotOpenText);
  GBytes* bytes = g_bytes_new(data.data(), data.size());
  GError* err = nullptr;
  const gboolean ok = gst_webrtc_data_channel_send_data_full(ch_, bytes, &err);
  g_bytes_unref(bytes);
  if (!ok) return send_failed(err);
  return {};
}

std::uint64_t DataChannel::buffered_amount() const {
  guint64 v = 0;
  g_object_get(ch_, "buffered-amount", &v, nullptr);
  return v;
}

Task<bool> DataChannel::wait_buffered_amount_low(std::uint64_t threshold, Clock& clock, Clock::Duration limit) {
  auto keep = shared_from_this();
  // The transport signals when the amount falls to its threshold.
  g_object_set(ch_, "buffered-amount-low-threshold", static_cast<guint64>(threshold), nullptr);
  const auto deadline = clock.now() + limit;
  for (;;) {
    if (closed_.load() || ready_state() == State::Closed) co_return false;
    if (buffered_amount() <= threshold) co_return true;
    const auto now = clock.now();
    if (now >= deadline) co_return false;
    auto r = co_await with_timeout(clock, deadline - now, low_.notified());
    if (!r) co_return buffered_amount() <= threshold;
  }
}

Task<void> DataChannel::close() {
  auto keep = shared_from_this();
  if (!closed_.load() && ready_state() != State::Closed) {
    gst_webrtc_data_channel_close(ch_);
    auto& clock = SystemClock::instance();
    const auto deadline = clock.now() + std::chrono::seconds(5);
    while (!closed_.load() && ready_state() != State::Closed) {
      const auto now = clock.now();
      if (now >= deadline) break;
      // Polled as well: a channel that never opened may close without a signal.
      (void)co_await with_timeout(clock, std::min<Clock::Duration>(deadline - now, std::chrono::milliseconds(50)),
                                  closed_notify_.notified());
    }
  }
}

std::shared_ptr<DataChannel> wrap_data_channel(GstWebRTCDataChannel* ch, std::shared_ptr<LinkObserver> observer) {
  gchar* label = nullptr;
  g_object_get(ch, "label", &label, nullptr);
  auto self = std::make_shared<DataChannel>(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(ch)), label ? label : "",
                                            std::move(observer));
  g_free(label);
  self->connect_signals();
  // A channel that reached us through the peer is usually open already.
  if (self->ready_state() == DataChannel::State::Open) self->opened();
  return self;
}

std::shared_ptr<MessageChannel> as_message_channel(std::shared_ptr<DataChannel> ch) { return ch; }

void detach_data_channel(DataChannel& ch) { ch.disconnect_signals(); }

}  // namespace tir::rtc_detail
