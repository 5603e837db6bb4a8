#include "base/wait_list.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <unordered_map>

namespace tir::detail {

// Per execution context: the coroutine waiters armed on it. On shutdown (io_context destruction)
// their handlers are destroyed, which destroys the waiting coroutines.
class WaiterRegistry : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit WaiterRegistry(boost::asio::execution_context& ctx)
      : boost::asio::execution_context::service(ctx) {}

  void add(const std::shared_ptr<WaitNode>& n) {
    std::lock_guard lk(mu_);
    nodes_[n.get()] = n;
  }
  void remove(WaitNode* n) {
    std::lock_guard lk(mu_);
    nodes_.erase(n);
  }

 private:
  void shutdown() override {
    std::unordered_map<WaitNode*, std::weak_ptr<WaitNode>> nodes;
    {
      std::lock_guard lk(mu_);
      nodes.swap(nodes_);
    }
    std::vector<boost::asio::any_completion_handler<void(boost::system::error_code)>> handlers;
    std::vector<boost::asio::any_io_executor> executors;
    for (auto& [raw, weak] : nodes) {
      if (auto n = weak.lock()) {
        std::lock_guard lk(n->mu_);
        n->registry_ = nullptr;
        handlers.push_back(std::move(n->handler_));
        // The node may outlive the context (its state is held elsewhere); an executor, a strand
        // especially, must not.
        executors.push_back(std::move(n->ex_));
        n->ex_ = boost::asio::any_io_executor();
      }
    }
    // Destroying the handlers destroys the coroutines; their destructors may touch other nodes.
    handlers.clear();
    executors.clear();
  }

  std::mutex mu_;
  std::unordered_map<WaitNode*, std::weak_ptr<WaitNode>> nodes_;
};

boost::asio::execution_context::id WaiterRegistry::id;

WaitNode::~WaitNode() {
  if (registry_) registry_->remove(this);
}

void WaitNode::arm(boost::asio::any_completion_handler<void(boost::system::error_code)> handler,
                   boost::asio::any_io_executor ex) {
  auto& ctx = boost::asio::query(ex, boost::asio::execution::context);
  auto& registry = boost::asio::use_service<WaiterRegistry>(ctx);
  {
    std::lock_guard lk(mu_);
    // Boost 1.81's move assignment of any_completion_handler recurses; swap instead.
    handler_.swap(handler);
    ex_ = std::move(ex);
    registry_ = &registry;
    async_ = true;
  }
  registry.add(shared_from_this());
}

void WaitNode::complete(boost::system::error_code ec) {
  if (async_) {
    WaiterRegistry* registry;
    boost::asio::any_io_executor ex;
    using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    std::unique_ptr<Handler> h;
    {
      std::lock_guard lk(mu_);
      registry = std::exchange(registry_, nullptr);
      if (!handler_) return;  // destroyed with its io_context
      // Moved into a fresh object: the handler owns the waiting coroutine, which owns this node,
      // so it must not stay here (a posted job destroyed unrun would leave that cycle). Held by
      // pointer: asio may copy a lambda, and copying an any_completion_handler would wrap it in
      // itself.
      h = std::make_unique<Handler>(std::move(handler_));
      ex = std::move(ex_);
    }
    if (registry) registry->remove(this);
    // Resume on the waiter's own executor (its strand), never inline in the notifier's thread.
    boost::asio::post(ex, [h = std::move(h), ec]() mutable { std::move(*h)(ec); });
    return;
  }
  {
    std::lock_guard lk(mu_);
    sync_done_ = true;
    sync_ec_ = ec;
  }
  sync_cv_.notify_all();
}

boost::system::error_code WaitNode::wait_blocking() {
  std::unique_lock lk(mu_);
  sync_cv_.wait(lk, [&] { return sync_done_; });
  return sync_ec_;
}

void WaitList::push(std::shared_ptr<WaitNode> node) {
  WaitNode& n = *node;
  nodes_.push_back(std::move(node));
  n.list_ = this;
  n.it_ = std::prev(nodes_.end());
}

bool WaitList::unlink(WaitNode& node) {
  if (node.list_ != this) return false;
  node.list_ = nullptr;
  nodes_.erase(node.it_);  // may drop the list's reference; callers hold their own
  return true;
}

std::shared_ptr<WaitNode> WaitList::pop() {
  if (nodes_.empty()) return nullptr;
  auto n = std::move(nodes_.front());
  nodes_.pop_front();
  n->list_ = nullptr;
  return n;
}

std::vector<std::shared_ptr<WaitNode>> WaitList::take_all() {
  std::vector<std::shared_ptr<WaitNode>> out;
  out.reserve(nodes_.size());
  while (auto n = pop()) out.push_back(std::move(n));
  return out;
}

void complete_all(std::vector<std::shared_ptr<WaitNode>>& nodes, boost::system::error_code ec) {
  for (auto& n : nodes) n->complete(ec);
  nodes.clear();
}

void throw_aborted() {
  throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace tir::detail
