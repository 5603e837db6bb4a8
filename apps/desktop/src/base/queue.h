// Bounded multi-producer single-consumer queue, safe across runtime threads and foreign OS threads.
//
//   auto [tx, rx] = make_queue<Event>(128);
//   co_await tx.send(ev);           // waits for space; Closed error gives the value back
//   tx.try_send(ev);                // Full or Closed at once
//   tx.blocking_send(ev);           // from a non-runtime thread (blocks the OS thread)
//   auto slot = tx.try_reserve();   // one slot held now, filled later by slot->send(ev)
//   for (;;) { auto ev = co_await rx.recv(); if (!ev) break; ... }   // nullopt = closed, drained
//
// Closing: when every Sender is gone, the receiver first gets everything still queued, then
// nullopt. When the Receiver is gone (or `close()`d), sends fail with Closed at once and waiting
// senders are released with Closed.
// Cancellation: a waiting `recv` that is cancelled (lost a select, task aborted) takes nothing: the
// value stays queued for the next recv. A waiting `send` that is cancelled before its value was
// accepted drops that value and throws operation_aborted; once accepted it reports success.
// Waiting senders are served first-in first-out.
#pragma once

#include "base/task.h"
#include "base/wait_list.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tir {

enum class SendErrorKind { Full, Closed };

// A failed send: why, and the value that was not sent.
template <class T>
struct SendError {
  SendErrorKind kind;
  T value;
  bool is_full() const noexcept { return kind == SendErrorKind::Full; }
  bool is_closed() const noexcept { return kind == SendErrorKind::Closed; }
};

template <class T>
using SendResult = std::expected<void, SendError<T>>;

enum class TryRecvError { Empty, Closed };

namespace detail {

template <class T>
struct SendNode : WaitNode {
  explicit SendNode(T v) : value(std::move(v)) {}
  std::optional<T> value;  // reset when the queue accepted it
};

template <class T>
struct QueueState {
  explicit QueueState(std::size_t c) : cap(c == 0 ? 1 : c) {}
  std::mutex mu;
  std::deque<T> buf;
  const std::size_t cap;
  std::size_t senders = 1;
  std::size_t reserved = 0;  // slots held by permits; they count as taken
  bool rx_closed = false;  // receiver closed or dropped
  WaitList recv_waiters;
  WaitList send_waiters;

  bool closed_for_send() const { return rx_closed; }
  bool recv_ready() const { return !buf.empty() || senders == 0 || rx_closed; }

  // Under mu: moves waiting senders' values into free space; returns the senders to complete.
  std::vector<std::shared_ptr<WaitNode>> refill() {
    std::vector<std::shared_ptr<WaitNode>> done;
    while (buf.size() + reserved < cap && !send_waiters.empty()) {
      auto n = std::static_pointer_cast<SendNode<T>>(send_waiters.pop());
      buf.push_back(std::move(*n->value));
      n->value.reset();
      done.push_back(std::move(n));
    }
    return done;
  }

  // Under mu: the attempt every send makes first. Returns true when decided (accepted, or refused
  // because closed) and false when it must wait for space.
  bool try_accept(SendNode<T>& n) {
    if (rx_closed) return true;
    if (buf.size() + reserved < cap && send_waiters.empty()) {
      buf.push_back(std::move(*n.value));
      n.value.reset();
      return true;
    }
    return false;
  }
};

}  // namespace detail

template <class T>
class Receiver;
template <class T>
class SendPermit;

// The sending end. Copying clones it (the queue counts senders); moving transfers it.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->senders;
    }
  }
  Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits for space, then queues `v`. Fails only with Closed (value returned). Cancellable.
  Task<SendResult<T>> send(T v);
  // Queues `v` if there is space now: Full or Closed otherwise.
  SendResult<T> try_send(T v);
  // Blocks the calling OS thread until there is space. For foreign threads (stdin reader, viewer);
  // never call it on a runtime thread. Fails only with Closed.
  SendResult<T> blocking_send(T v);
  // Holds one free slot now, without waiting: the permit later stores a value there even when the
  // queue has filled up meanwhile. Full or Closed give nothing. The permit keeps a sending end.
  std::expected<SendPermit<T>, SendErrorKind> try_reserve();

  // The receiver is gone or closed.
  bool is_closed() const;
  std::size_t capacity() const { return st_->cap; }
  std::size_t len() const;
  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  friend class Receiver<T>;
  friend class SendPermit<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t);
  explicit Sender(std::shared_ptr<detail::QueueState<T>> st) : st_(std::move(st)) {}
  void release();

  std::shared_ptr<detail::QueueState<T>> st_;
};

// The receiving end. Move-only; one consumer at a time. Dropping it closes the queue and
// discards what is still queued.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value; nullopt once closed and empty. Cancel-safe (see the file comment).
  Task<std::optional<T>> recv();
  // The next value if one is queued now.
  std::expected<T, TryRecvError> try_recv();
  // Blocks the calling OS thread until a value or the end. Never on a runtime thread.
  std::optional<T> blocking_recv();
  // Refuses further sends and releases waiting senders with Closed; queued values stay receivable.
  void close();

  std::size_t capacity() const { return st_->cap; }
  std::size_t len() const;
  // Closed, whether or not values remain queued.
  bool is_closed() const;
  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_queue(std::size_t);
  explicit Receiver(std::shared_ptr<detail::QueueState<T>> st) : st_(std::move(st)) {}
  void release();
  // Under the lock: pops the front, refilling from waiting senders.
  T pop_locked(std::vector<std::shared_ptr<detail::WaitNode>>& done);

  std::shared_ptr<detail::QueueState<T>> st_;
};

// One reserved slot of a queue and a sending end. `send` fills the slot (it never fails for want
// of space; a closed queue drops the value); dropping an unused permit frees the slot. Move-only.
template <class T>
class SendPermit {
 public:
  SendPermit(SendPermit&& o) noexcept : tx_(std::move(o.tx_)), held_(std::exchange(o.held_, false)) {}
  SendPermit& operator=(SendPermit&& o) noexcept {
    if (this != &o) {
      release();
      tx_ = std::move(o.tx_);
      held_ = std::exchange(o.held_, false);
    }
    return *this;
  }
  SendPermit(const SendPermit&) = delete;
  SendPermit& operator=(const SendPermit&) = delete;
  ~SendPermit() { release(); }

  // Stores `v` in the held slot and wakes the receiver; false when the queue was closed (the
  // value is dropped) or the permit was used already.
  bool send(T v);
  bool holds_slot() const noexcept { return held_; }

 private:
  friend class Sender<T>;
  explicit SendPermit(Sender<T> tx) : tx_(std::move(tx)), held_(true) {}
  void release();

  Sender<T> tx_;
  bool held_ = false;
};

// A queue holding at most `capacity` values (0 is treated as 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(std::size_t capacity) {
  auto st = std::make_shared<detail::QueueState<T>>(capacity);
  return {Sender<T>(st), Receiver<T>(st)};
}

// ---- implementation ----

template <class T>
void Sender<T>::release() {
  if (!st_) return;
  std::vector<std::shared_ptr<detail::WaitNode>> wake;
  {
    std::lock_guard lk(st_->mu);
    if (--st_->senders == 0) wake = st_->recv_waiters.take_all();
  }
  detail::complete_all(wake);
  st_.reset();
}

template <class T>
Task<SendResult<T>> Sender<T>::send(T v) {
  auto st = st_;
  auto node = std::make_shared<detail::SendNode<T>>(std::move(v));
  std::shared_ptr<detail::WaitNode> rx_wake;
  auto attempt = [&] {
    if (!st->try_accept(*node)) return false;
    if (!node->value) rx_wake = st->recv_waiters.pop();
    return true;
  };
  bool decided;
  {
    std::lock_guard lk(st->mu);
    decided = attempt();
  }
  std::exception_ptr cancelled;
  if (!decided) {
    try {
      co_await detail::suspend(st, st->mu, st->send_waiters, node, attempt);
    } catch (...) {
      cancelled = std::current_exception();
    }
  }
  if (rx_wake) rx_wake->complete();
  bool accepted;
  {
    std::lock_guard lk(st->mu);
    accepted = !node->value;
  }
  // A value the queue took before the cancellation arrived counts as sent.
  if (accepted) co_return SendResult<T>{};
  if (cancelled) std::rethrow_exception(cancelled);
  co_return std::unexpected(SendError<T>{SendErrorKind::Closed, std::move(*node->value)});
}

template <class T>
SendResult<T> Sender<T>::try_send(T v) {
  std::shared_ptr<detail::WaitNode> rx_wake;
  {
    std::lock_guard lk(st_->mu);
    if (st_->rx_closed) return std::unexpected(SendError<T>{SendErrorKind::Closed, std::move(v)});
    if (st_->buf.size() + st_->reserved >= st_->cap || !st_->send_waiters.empty())
      return std::unexpected(SendError<T>{SendErrorKind::Full, std::move(v)});
    st_->buf.push_back(std::move(v));
    rx_wake = st_->recv_waiters.pop();
  }
  if (rx_wake) rx_wake->complete();
  return {};
}

template <class T>
SendResult<T> Sender<T>::blocking_send(T v) {
  auto node = std::make_shared<detail::SendNode<T>>(std::move(v));
  std::shared_ptr<detail::WaitNode> rx_wake;
  bool wait = false;
  {
    std::lock_guard lk(st_->mu);
    if (st_->try_accept(*node)) {
      if (!node->value) rx_wake = st_->recv_waiters.pop();
    } else {
      st_->send_waiters.push(node);
      wait = true;
    }
  }
  if (rx_wake) rx_wake->complete();
  if (wait) node->wait_blocking();
  std::lock_guard lk(st_->mu);
  if (!node->value) return {};
  return std::unexpected(SendError<T>{SendErrorKind::Closed, std::move(*node->value)});
}

template <class T>
std::expected<SendPermit<T>, SendErrorKind> Sender<T>::try_reserve() {
  {
    std::lock_guard lk(st_->mu);
    if (st_->rx_closed) return std::unexpected(SendErrorKind::Closed);
    if (st_->buf.size() + st_->reserved >= st_->cap || !st_->send_waiters.empty())
      return std::unexpected(SendErrorKind::Full);
    ++st_->reserved;
  }
  return SendPermit<T>(*this);
}

template <class T>
bool SendPermit<T>::send(T v) {
  if (!held_) return false;
  held_ = false;
  auto& st = tx_.st_;
  std::shared_ptr<detail::WaitNode> rx_wake;
  bool stored = false;
  {
    std::lock_guard lk(st->mu);
    --st->reserved;
    if (!st->rx_closed) {
      st->buf.push_back(std::move(v));
      rx_wake = st->recv_waiters.pop();
      stored = true;
    }
  }
  if (rx_wake) rx_wake->complete();
  tx_ = Sender<T>();
  return stored;
}

template <class T>
void SendPermit<T>::release() {
  if (held_) {
    held_ = false;
    auto& st = tx_.st_;
    std::vector<std::shared_ptr<detail::WaitNode>> done;
    std::shared_ptr<detail::WaitNode> rx_wake;
    {
      std::lock_guard lk(st->mu);
      --st->reserved;
      if (!st->rx_closed) {
        const auto before = st->buf.size();
        done = st->refill();
        if (st->buf.size() != before) rx_wake = st->recv_waiters.pop();
      }
    }
    detail::complete_all(done);
    if (rx_wake) rx_wake->complete();
  }
  tx_ = Sender<T>();
}

template <class T>
bool Sender<T>::is_closed() const {
  std::lock_guard lk(st_->mu);
  return st_->rx_closed;
}

template <class T>
std::size_t Sender<T>::len() const {
  std::lock_guard lk(st_->mu);
  return st_->buf.size();
}

template <class T>
void Receiver<T>::release() {
  if (!st_) return;
  std::deque<T> dropped;
  std::vector<std::shared_ptr<detail::WaitNode>> wake;
  {
    std::lock_guard lk(st_->mu);
    st_->rx_closed = true;
    dropped.swap(st_->buf);
    wake = st_->send_waiters.take_all();
  }
  detail::complete_all(wake);
  st_.reset();
}

template <class T>
void Receiver<T>::close() {
  std::vector<std::shared_ptr<detail::WaitNode>> wake;
  {
    std::lock_guard lk(st_->mu);
    st_->rx_closed = true;
    wake = st_->send_waiters.take_all();
  }
  detail::complete_all(wake);
}

template <class T>
T Receiver<T>::pop_locked(std::vector<std::shared_ptr<detail::WaitNode>>& done) {
  T v = std::move(st_->buf.front());
  st_->buf.pop_front();
  if (!st_->rx_closed) done = st_->refill();
  return v;
}

template <class T>
Task<std::optional<T>> Receiver<T>::recv() {
  auto st = st_;
  for (;;) {
    auto node = std::make_shared<detail::WaitNode>();
    co_await detail::suspend(st, st->mu, st->recv_waiters, node, [&] { return st->recv_ready(); });
    std::vector<std::shared_ptr<detail::WaitNode>> done;
    std::optional<T> out;
    {
      std::lock_guard lk(st->mu);
      if (!st->buf.empty()) {
        out.emplace(pop_locked(done));
      } else if (st->senders == 0 || st->rx_closed) {
        co_return std::nullopt;
      }
    }
    if (out) {
      detail::complete_all(done);
      co_return out;
    }
  }
}

template <class T>
std::expected<T, TryRecvError> Receiver<T>::try_recv() {
  std::vector<std::shared_ptr<detail::WaitNode>> done;
  std::optional<T> out;
  {
    std::lock_guard lk(st_->mu);
    if (st_->buf.empty())
      return std::unexpected(st_->senders == 0 || st_->rx_closed ? TryRecvError::Closed
                                                                 : TryRecvError::Empty);
    out.emplace(pop_locked(done));
  }
  detail::complete_all(done);
  return std::move(*out);
}

template <class T>
std::optional<T> Receiver<T>::blocking_recv() {
  for (;;) {
    auto node = std::make_shared<detail::WaitNode>();
    std::vector<std::shared_ptr<detail::WaitNode>> done;
    std::optional<T> out;
    {
      std::lock_guard lk(st_->mu);
      if (!st_->buf.empty()) {
        out.emplace(pop_locked(done));
      } else if (st_->senders == 0 || st_->rx_closed) {
        return std::nullopt;
      } else {
        st_->recv_waiters.push(node);
      }
    }
    if (out) {
      detail::complete_all(done);
      return out;
    }
    node->wait_blocking();
  }
}

template <class T>
std::size_t Receiver<T>::len() const {
  std::lock_guard lk(st_->mu);
  return st_->buf.size();
}

template <class T>
bool Receiver<T>::is_closed() const {
  std::lock_guard lk(st_->mu);
  return st_->senders == 0 || st_->rx_closed;
}

}  // namespace tir
