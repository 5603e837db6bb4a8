// The waiting primitive under every runtime type (queue, watch, notify, oneshot, join, manual
// clock): a list of suspended waiters guarded by its owner's mutex. A waiter is completed exactly
// once, by whoever unlinks it while holding that mutex; coroutine waiters are resumed on their own
// executor, OS-thread waiters by a condition variable.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tir::detail {

class WaitList;
class WaiterRegistry;

// One waiter: either a suspended coroutine (armed by `suspend`) or a blocked OS thread
// (`wait_blocking`). Derived nodes carry a payload (a value waiting to be sent, a deadline).
// A coroutine waiter is registered with its io_context while armed, so that destroying the
// io_context destroys the waiting coroutine (its destructors run) as it does for asio's own
// operations, instead of leaving it owned by the state it waits on.
class WaitNode : public std::enable_shared_from_this<WaitNode> {
 public:
  WaitNode() = default;
  WaitNode(const WaitNode&) = delete;
  WaitNode& operator=(const WaitNode&) = delete;
  virtual ~WaitNode();

  // Completes the waiter. Call once, after unlinking it, without holding the owner's mutex.
  void complete(boost::system::error_code ec = {});

  // Blocks the calling OS thread until `complete` is called; returns its code.
  boost::system::error_code wait_blocking();

  // Arms the node for a coroutine: `complete` posts `handler` to `ex`.
  void arm(boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
           boost::asio::any_io_executor ex);

 private:
  friend class WaitList;
  friend class WaiterRegistry;
  WaitList* list_ = nullptr;
  std::list<std::shared_ptr<WaitNode>>::iterator it_;

  std::mutex mu_;  // over handler_, registry_ and the blocking state
  boost::asio::any_completion_handler<void(boost::system::error_code)> handler_;
  boost::asio::any_io_executor ex_;
  WaiterRegistry* registry_ = nullptr;
  bool async_ = false;

  std::condition_variable sync_cv_;
  bool sync_done_ = false;
  boost::system::error_code sync_ec_;
};

// FIFO of waiters. Not synchronised itself: every call happens under the owner's mutex.
class WaitList {
 public:
  WaitList() = default;
  WaitList(const WaitList&) = delete;
  WaitList& operator=(const WaitList&) = delete;

  void push(std::shared_ptr<WaitNode> node);
  // Removes `node` if it is linked here; false when it was already taken.
  bool unlink(WaitNode& node);
  // Removes and returns the oldest waiter, or null.
  std::shared_ptr<WaitNode> pop();
  // Removes and returns every waiter, oldest first.
  std::vector<std::shared_ptr<WaitNode>> take_all();
  bool empty() const noexcept { return nodes_.empty(); }
  std::size_t size() const noexcept { return nodes_.size(); }
  // Read-only walk (oldest first), for owners that pick waiters by a payload.
  const std::list<std::shared_ptr<WaitNode>>& nodes() const noexcept { return nodes_; }

 private:
  std::list<std::shared_ptr<WaitNode>> nodes_;
};

// Completes every node in `nodes` with `ec` (call without the owner's mutex).
void complete_all(std::vector<std::shared_ptr<WaitNode>>& nodes, boost::system::error_code ec = {});

// True when the coroutine owning `cs` has been asked to stop (an abort, or a select branch that
// lost). (Awaiting `this_coro::cancellation_state` never throws, unlike awaiting another awaitable.
// Keep co_await out of `if` conditions: g++ 12 miscompiles that form.)
inline bool is_cancelled(const boost::asio::cancellation_state& cs) {
  return cs.cancelled() != boost::asio::cancellation_type::none;
}

[[noreturn]] void throw_aborted();

// Suspends the calling coroutine on `node` in `list`. Under `mu`, `try_now()` runs first: when it
// returns true no wait is needed and the coroutine is still resumed through its executor (a ready
// wait never runs its caller inline, so a loop over ready values cannot grow the stack). Otherwise
// the node is linked and the coroutine waits until some owner call unlinks and completes it.
// `owner` keeps `mu` and `list` alive while a cancellation handler may still reach them.
//
// Cancellation (a select that lost, an abort) and completion exclude each other: `suspend` returns
// normally only to a waiter that was not cancelled, and throws operation_aborted otherwise:
// - cancelled before it was linked (the cancellation came before the wait started): it is never
//   linked, `try_now` does not run;
// - cancelled while linked: it is unlinked, so no owner call can choose it any more;
// - cancelled after an owner call completed it but before it resumed: it throws all the same.
// A consumer therefore takes its value only after `suspend` returned, in the same turn, and a
// cancelled wait takes nothing. Where `try_now` or the completing owner call already moved
// something into or out of the node (a notify_one permit, a value a sender handed over), the
// waiter catches the exception and passes that on or reports it (see Notify, Sender::send).
template <class TryNow>
boost::asio::awaitable<void> suspend(std::shared_ptr<void> owner, std::mutex& mu, WaitList& list,
                                     std::shared_ptr<WaitNode> node, TryNow try_now) {
  namespace asio = boost::asio;
  auto cs = co_await asio::this_coro::cancellation_state;
  if (is_cancelled(cs)) throw_aborted();
  auto fallback = co_await asio::this_coro::executor;
  auto init = [&](auto handler) {
    auto ex = asio::get_associated_executor(handler, fallback);
    // Type-erase first: the erased handler attaches its own cancellation state to the handler's
    // slot, so our cancellation handler goes into the erased handler's slot.
    asio::any_completion_handler<void(boost::system::error_code)> h(std::move(handler));
    auto slot = asio::get_associated_cancellation_slot(h);
    std::unique_lock lk(mu);
    if (try_now()) {
      lk.unlock();
      node->arm(std::move(h), ex);
      node->complete({});
      return;
    }
    if (slot.is_connected()) {
      slot.assign([owner, m = &mu, l = &list, n = node](asio::cancellation_type) {
        std::unique_lock lk2(*m);
        if (l->unlink(*n)) {
          lk2.unlock();
          n->complete(asio::error::operation_aborted);
        }
      });
    }
    node->arm(std::move(h), ex);
    list.push(node);
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(boost::system::error_code)>(
      init, asio::use_awaitable);
  // Completed, but cancelled before this coroutine ran again: the wait counts as cancelled.
  auto after = co_await asio::this_coro::cancellation_state;
  if (is_cancelled(after)) throw_aborted();
}

}  // namespace tir::detail
