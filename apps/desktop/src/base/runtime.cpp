#include "base/runtime.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace tir {

int worker_count(unsigned processors, const char* env_value) {
  if (env_value != nullptr && *env_value != '\0') {
    const char* end = env_value + std::strlen(env_value);
    bool digits = std::all_of(env_value, end, [](char c) { return c >= '0' && c <= '9'; });
    unsigned v = 0;
    auto [p, ec] = std::from_chars(env_value, end, v);
    if (digits && ec == std::errc() && p == end && v >= 1 && v <= 64) return static_cast<int>(v);
  }
  return static_cast<int>(std::clamp(processors, 1u, 4u));
}

std::unique_ptr<Runtime> Runtime::multi_threaded(std::optional<int> workers) {
  int n = workers ? std::max(*workers, 1)
                  : worker_count(std::thread::hardware_concurrency(), std::getenv(kWorkerThreadsEnv));
  return std::unique_ptr<Runtime>(new Runtime(n));
}

std::unique_ptr<Runtime> Runtime::single_threaded() { return std::unique_ptr<Runtime>(new Runtime(1)); }

Runtime::Runtime(int workers) : ctx_(workers), guard_(ctx_.get_executor()) {
  threads_.reserve(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { ctx_.run(); });
}

Runtime::~Runtime() { shutdown(); }

Executor Runtime::executor() { return ctx_.get_executor(); }

bool Runtime::on_worker_thread() const noexcept { return ctx_.get_executor().running_in_this_thread(); }

void Runtime::shutdown() {
  guard_.reset();
  ctx_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  pool_.shutdown();
}

}  // namespace tir
