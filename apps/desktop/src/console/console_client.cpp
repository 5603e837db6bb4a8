#include "console/console_client.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <variant>

#include "base/notify.h"
#include "base/interval.h"
#include "base/select.h"
#include "call/input.h"

namespace tir {

namespace {

// `ConsoleCommand`: one input action and the completions to fire once its exchange succeeded
// (several when releases were merged).
struct ConsoleCommand {
  desktop::Input request;
  std::vector<OneshotSender<std::monostate>> completions;
  bool release = false;
};

bool is_release(const nlohmann::json& action) {
  if (!action.is_object()) return false;
  auto type = action.find("type");
  return type != action.end() && type->is_string() && type->get_ref<const std::string&>() == "up";
}

// What the loop and the session share: the publication and the command queue.
struct ConsoleLink {
  mutable std::shared_mutex frame_mu;
  ConsoleFrame frame;
  std::atomic<bool> ended{false};

  std::mutex queue_mu;
  std::deque<ConsoleCommand> queue;
  bool closed = false;
  Notify wake;

  // Queues a command without waiting; false when the queue is closed or full. A release behind a
  // queued release joins it.
  bool push(desktop::Input request, std::optional<OneshotSender<std::monostate>> completion) {
    const bool release = is_release(request.action);
    {
      std::lock_guard lk(queue_mu);
      if (closed) return false;
      if (release && !queue.empty() && queue.back().release) {
        if (completion) queue.back().completions.push_back(std::move(*completion));
        return true;
      }
      if (queue.size() >= kConsoleCommandCapacity) return false;
      ConsoleCommand cmd{std::move(request), {}, release};
      if (completion) cmd.completions.push_back(std::move(*completion));
      queue.push_back(std::move(cmd));
    }
    wake.notify_one();
    return true;
  }

  // Closes the queue; the commands still in it are dropped, so their completions close unfired.
  void close() {
    std::deque<ConsoleCommand> dropped;
    {
      std::lock_guard lk(queue_mu);
      closed = true;
      dropped.swap(queue);
    }
    wake.notify_one();
  }

  void publish(ConsoleFrame next) {
    std::unique_lock lk(frame_mu);
    frame = std::move(next);
  }
};

Task<void> console_capture_loop(LocalPipe pipe, std::shared_ptr<ConsoleLink> link, Clock& clock) {
  pipe.rebind(co_await asio::this_coro::executor);
  const auto start = clock.now();
  Interval interval(clock, kConsoleCaptureInterval, start);
  for (;;) {
    // Ticks that passed during an exchange are skipped: the next one is the next multiple of the
    // period from the start.
    if (const auto now = clock.now(); interval.next_deadline() < now) {
      const auto periods = (now - start + kConsoleCaptureInterval - Clock::Duration(1)) / kConsoleCaptureInterval;
      interval = Interval(clock, kConsoleCaptureInterval, start + periods * kConsoleCaptureInterval);
    }
    bool has_command = false;
    {
      std::lock_guard lk(link->queue_mu);
      if (link->queue.empty() && link->closed) break;
      has_command = !link->queue.empty();
    }
    // A due tick and a queued command are taken in random order.
    bool take_command = false;
    if (has_command) {
      const bool tick_due = interval.next_deadline() <= clock.now();
      take_command = !tick_due || random_start(2) == 0;
      if (!take_command) (void)co_await interval.tick();
    } else {
      auto woke = co_await select(interval.tick(), link->wake.notified());
      if (woke.index() == 1) continue;
    }
    std::optional<ConsoleCommand> command;
    if (take_command) {
      std::lock_guard lk(link->queue_mu);
      if (link->queue.empty()) continue;
      command.emplace(std::move(link->queue.front()));
      link->queue.pop_front();
    }
    const desktop::Request request = command ? desktop::Request(command->request) : desktop::Request(desktop::Capture{});
    auto exchanged = co_await with_timeout(clock, kConsoleExchangeLimit, console_exchange(pipe, request));
    if (!exchanged || !*exchanged) break;  // the command goes with its completions unfired
    auto& reply = **exchanged;
    if (!reply.pixels.empty())
      link->publish(ConsoleFrame{reply.generation, std::move(reply.pixels), reply.width, reply.height, true});
    if (command)
      for (auto& done : command->completions) (void)std::move(done).send(std::monostate{});
  }
  link->publish(ConsoleFrame{});
  link->ended.store(true);
  link->close();
  pipe.close();
}

class ConsoleSourceImpl final : public ConsoleSource {
 public:
  ConsoleSourceImpl(std::shared_ptr<ConsoleLink> link, AbortHandle loop) : link_(std::move(link)), loop_(std::move(loop)) {}
  ~ConsoleSourceImpl() override {
    link_->close();
    loop_.abort();
  }

  bool release_held_input() override {
    return link_->push(desktop::Input{screen().generation, nlohmann::json{{"type", "up"}}}, std::nullopt);
  }

  Monitor console_monitor() const override {
    std::shared_lock lk(link_->frame_mu);
    return console_monitor_entry(link_->frame);
  }

  Screen screen() const override {
    std::shared_lock lk(link_->frame_mu);
    const ConsoleFrame& f = link_->frame;
    return Screen{f.live, static_cast<std::int32_t>(f.width), static_cast<std::int32_t>(f.height), f.generation};
  }

  bool push_input(nlohmann::json message, std::uint64_t generation, OneshotSender<std::monostate> ack) override {
    desktop::Input request{generation, std::move(message)};
    // A request the pipe cannot carry (over 2048 bytes) would end the link and every agent's
    // session with it: it is dropped here, as handled.
    if (desktop_request_to_json(request).size() > kDesktopFrameLimit) {
      {
        std::lock_guard lk(link_->queue_mu);
        if (link_->closed) return false;
      }
      (void)std::move(ack).send(std::monostate{});
      return true;
    }
    return link_->push(std::move(request), std::move(ack));
  }

  bool capture_ended() const override { return link_->ended.load(); }

  void with_latest_frame(
      const std::function<void(std::span<const std::uint32_t>, std::int32_t, std::int32_t)>& use) const override {
    std::shared_lock lk(link_->frame_mu);
    const ConsoleFrame& f = link_->frame;
    if (!f.live || f.pixels.empty()) return;
    use(f.pixels, static_cast<std::int32_t>(f.width), static_cast<std::int32_t>(f.height));
  }

 private:
  std::shared_ptr<ConsoleLink> link_;
  AbortHandle loop_;
};

}  // namespace

Monitor console_monitor_entry(const ConsoleFrame& frame) {
  Monitor m;
  m.id = std::string(kConsoleMonitorPrefix) + std::to_string(frame.generation);
  m.width = static_cast<std::int32_t>(frame.width);
  m.height = static_cast<std::int32_t>(frame.height);
  m.left = 0;
  m.top = 0;
  m.primary = true;
  return m;
}

Task<Result<std::shared_ptr<ConsoleSource>>> console_connect(ConsoleConnectOptions options) {
  Clock& clock = options.clock ? *options.clock : SystemClock::instance();
  auto ex = co_await asio::this_coro::executor;

  // 1. The service pipe, retried while it is missing or busy, for 3 s in all.
  const auto deadline = clock.now() + kConsoleOpenLimit;
  LocalPipe pipe;
  for (;;) {
    auto opened = open_local_pipe(ex, options.pipe_name);
    if (opened) {
      pipe = std::move(*opened);
      break;
    }
    if (!opened.error().missing_or_busy()) co_return fail(std::move(opened.error().error));
    const auto now = clock.now();
    if (now >= deadline) co_return fail(std::string(kConsoleOpenTimeoutText));
    co_await clock.sleep_until(std::min(now + kConsoleOpenRetry, deadline));
  }
  // 2. Its server is the desktop service.
  if (auto ok = verify_pipe_peer_is_service(pipe, options.service_name); !ok) {
    pipe.close();
    co_return fail(std::move(ok.error()));
  }
  // 3. The first picture (the service starts its worker for it).
  auto first = co_await with_timeout(clock, kConsoleFirstExchangeLimit, console_exchange(pipe, desktop::Capture{}));
  if (!first) co_return fail(std::string(kPipeTimeoutText));
  if (!*first) co_return fail(std::move(first->error()));
  auto& reply = **first;
  if (reply.pixels.empty()) co_return fail(std::string(kConsolePreparingText));
  // 4, 5. The publication and the queue, and the loop.
  auto link = std::make_shared<ConsoleLink>();
  link->frame = ConsoleFrame{reply.generation, std::move(reply.pixels), reply.width, reply.height, true};
  auto loop = spawn(ex, console_capture_loop(std::move(pipe), link, clock)).abort_handle();
  co_return std::make_shared<ConsoleSourceImpl>(std::move(link), std::move(loop));
}

}  // namespace tir
