// A watched value with versions. The sender stores a value (each store advances the version and
// wakes every waiting receiver); each receiver remembers the version it saw last (creation counts
// as seen) and `changed()` completes at once when the version has moved since. Senders are counted
// (copy = clone); when the last one is gone the watch is closed and `changed()` reports it.
// Both ends are thread-safe; the value sits behind a reader/writer lock.
#pragma once

#include "base/task.h"
#include "base/wait_list.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tir {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  mutable std::shared_mutex value_mu;  // over value; version advances under it
  T value;
  std::atomic<std::uint64_t> version{0};
  std::atomic<bool> closed{false};
  std::mutex mu;  // over waiters and senders
  WaitList waiters;
  std::size_t senders = 1;

  void wake_all() {
    std::vector<std::shared_ptr<WaitNode>> w;
    {
      std::lock_guard lk(mu);
      w = waiters.take_all();
    }
    complete_all(w);
  }
};
}  // namespace detail

// A read guard: holds the shared lock while it lives. Keep it short; never across a co_await.
template <class T>
class WatchRef {
 public:
  WatchRef(std::shared_lock<std::shared_mutex> lk, const T& v) : lk_(std::move(lk)), v_(&v) {}
  const T& operator*() const noexcept { return *v_; }
  const T* operator->() const noexcept { return v_; }

 private:
  std::shared_lock<std::shared_mutex> lk_;
  const T* v_;
};

template <class T>
class WatchReceiver;

template <class T>
class WatchSender {
 public:
  WatchSender() = default;
  WatchSender(const WatchSender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lk(st_->mu);
      ++st_->senders;
    }
  }
  WatchSender(WatchSender&& o) noexcept : st_(std::move(o.st_)) {}
  WatchSender& operator=(WatchSender o) noexcept {
    std::swap(st_, o.st_);
    return *this;
  }
  ~WatchSender() { release(); }

  // Stores `v`, advances the version (even when the value is equal) and wakes every receiver.
  void send(T v) { replace(std::move(v)); }
  // As `send`, returning the previous value.
  T replace(T v) {
    std::optional<T> old;
    {
      std::unique_lock lk(st_->value_mu);
      old.emplace(std::exchange(st_->value, std::move(v)));
      st_->version.fetch_add(1);
    }
    st_->wake_all();
    return std::move(*old);
  }
  // Runs `f(T&)` under the write lock; advances the version and wakes only if it returns true.
  template <class F>
  bool send_if_modified(F&& f) {
    bool modified;
    {
      std::unique_lock lk(st_->value_mu);
      modified = static_cast<bool>(f(st_->value));
      if (modified) st_->version.fetch_add(1);
    }
    if (modified) st_->wake_all();
    return modified;
  }
  // Runs `f(T&)` under the write lock and always counts it as a change.
  template <class F>
  void send_modify(F&& f) {
    send_if_modified([&](T& v) {
      f(v);
      return true;
    });
  }

  WatchRef<T> borrow() const {
    std::shared_lock lk(st_->value_mu);
    return WatchRef<T>(std::move(lk), st_->value);
  }
  T get() const { return *borrow(); }
  // A new receiver that has seen the current version.
  WatchReceiver<T> subscribe() const;
  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {}
  void release() {
    if (!st_) return;
    bool last;
    {
      std::lock_guard lk(st_->mu);
      last = --st_->senders == 0;
      if (last) st_->closed.store(true);
    }
    if (last) st_->wake_all();
    st_.reset();
  }

  std::shared_ptr<detail::WatchState<T>> st_;
};

// Copy = clone (the copy starts with the same seen version).
template <class T>
class WatchReceiver {
 public:
  WatchReceiver() = default;

  // The current value without marking it seen.
  WatchRef<T> borrow() const {
    std::shared_lock lk(st_->value_mu);
    return WatchRef<T>(std::move(lk), st_->value);
  }
  T get() const { return *borrow(); }
  // The current value, marking its version as seen.
  WatchRef<T> borrow_and_update() {
    std::shared_lock lk(st_->value_mu);
    seen_ = st_->version.load();
    return WatchRef<T>(std::move(lk), st_->value);
  }
  T get_and_update() { return *borrow_and_update(); }
  void mark_seen() { seen_ = st_->version.load(); }
  // The version moved since this receiver last saw it.
  bool has_changed() const { return st_->version.load() != seen_; }
  // Every sender is gone.
  bool is_closed() const { return st_->closed.load(); }

  // Waits until the version differs from the one last seen, then marks it seen and returns true;
  // returns false when the watch is closed with nothing unseen. Completes at once when a change is
  // already unseen. Cancel-safe: a cancelled wait marks nothing.
  Task<bool> changed();

  explicit operator bool() const noexcept { return st_ != nullptr; }

 private:
  friend class WatchSender<T>;
  template <class U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> st, std::uint64_t seen)
      : st_(std::move(st)), seen_(seen) {}

  std::shared_ptr<detail::WatchState<T>> st_;
  std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto st = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(st), WatchReceiver<T>(st, 0)};
}

// ---- implementation ----

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
  return WatchReceiver<T>(st_, st_->version.load());
}

template <class T>
Task<bool> WatchReceiver<T>::changed() {
  auto st = st_;
  for (;;) {
    auto node = std::make_shared<detail::WaitNode>();
    co_await detail::suspend(st, st->mu, st->waiters, node, [&] {
      return st->version.load() != seen_ || st->closed.load();
    });
    auto v = st->version.load();
    if (v != seen_) {
      seen_ = v;
      co_return true;
    }
    if (st->closed.load()) co_return false;
  }
}

}  // namespace tir
