// A single value from one sender to one receiver. The receiver gets the value, or nullopt when the
// sender was dropped without sending. Both ends are move-only and thread-safe.
#pragma once

#include "base/task.h"
#include "base/wait_list.h"

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tir {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mu;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaitList waiters;
};
}  // namespace detail

template <class T>
class OneshotReceiver;

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Delivers `v`; gives it back when the receiver is gone. Consumes the sender.
  std::expected<void, T> send(T v) && {
    auto st = std::exchange(st_, nullptr);
    std::vector<std::shared_ptr<detail::WaitNode>> w;
    {
      std::lock_guard lk(st->mu);
      st->sender_gone = true;
      if (st->receiver_gone) return std::unexpected(std::move(v));
      st->value.emplace(std::move(v));
      w = st->waiters.take_all();
    }
    detail::complete_all(w);
    return {};
  }
  // The receiver is gone.
  bool is_closed() const {
    std::lock_guard lk(st_->mu);
    return st_->receiver_gone;
  }
  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  void release() {
    if (!st_) return;
    std::vector<std::shared_ptr<detail::WaitNode>> w;
    {
      std::lock_guard lk(st_->mu);
      st_->sender_gone = true;
      w = st_->waiters.take_all();
    }
    detail::complete_all(w);
    st_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotReceiver() { release(); }

  // The value, or nullopt when the sender was dropped without sending (or it was taken already).
  // Cancel-safe: a cancelled wait leaves the value for a later call.
  Task<std::optional<T>> recv() {
    auto st = st_;
    auto node = std::make_shared<detail::WaitNode>();
    co_await detail::suspend(st, st->mu, st->waiters, node,
                             [&] { return st->value.has_value() || st->sender_gone; });
    std::lock_guard lk(st->mu);
    co_return std::exchange(st->value, std::nullopt);
  }
  // The value if it was sent; nullopt otherwise (check `is_terminated` to tell why).
  std::optional<T> try_recv() {
    std::lock_guard lk(st_->mu);
    return std::exchange(st_->value, std::nullopt);
  }
  // Blocks the calling OS thread (never a runtime thread) until the value or the sender's end.
  std::optional<T> blocking_recv() {
    auto node = std::make_shared<detail::WaitNode>();
    {
      std::lock_guard lk(st_->mu);
      if (!st_->value && !st_->sender_gone) st_->waiters.push(node);
      else node = nullptr;
    }
    if (node) node->wait_blocking();
    std::lock_guard lk(st_->mu);
    return std::exchange(st_->value, std::nullopt);
  }
  // The sender is gone (sent or dropped) and no value is waiting.
  bool is_terminated() const {
    std::lock_guard lk(st_->mu);
    return st_->sender_gone && !st_->value;
  }
  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  void release() {
    if (!st_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lk(st_->mu);
      st_->receiver_gone = true;
      dropped = std::exchange(st_->value, std::nullopt);
    }
    st_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto st = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

}  // namespace tir
