#include "base/blocking_pool.h"

#include <boost/asio/post.hpp>

namespace tir {

BlockingPool::BlockingPool(std::size_t threads) : pool_(threads == 0 ? 1 : threads) {}

BlockingPool::~BlockingPool() { shutdown(); }

Executor BlockingPool::executor() { return pool_.get_executor(); }

void BlockingPool::post(std::function<void()> fn) { asio::post(pool_, std::move(fn)); }

void BlockingPool::shutdown() {
  pool_.stop();
  pool_.join();
}

}  // namespace tir
