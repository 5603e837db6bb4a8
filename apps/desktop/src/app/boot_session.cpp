#include "app/boot_session.h"

#include <memory>
#include <variant>

#include <boost/asio/error.hpp>

#include "console/console_client.h"
#include "app/command_reader.h"
#include "app/platform.h"
#include "base/signaling_url.h"
#include "base/form.h"
#include "base/interval.h"
#include "base/json.h"
#include "base/message.h"
#include "base/queue.h"
#include "base/select.h"
#include "platform/env.h"
#include "platform/random.h"
#include "app/console.h"
#include "signaling/call_event.h"
#include "call/session_control_impl.h"
#include "signaling/session_driver.h"
#include "signaling/ws_client.h"

namespace tir {

std::string standby_request_target(std::optional<std::string_view> computer_name) {
  std::string name = computer_name && is_valid_utf8(*computer_name) ? std::string(*computer_name)
                                                                     : std::string(kDefaultBootHostName);
  return std::string(kBootHostPath) + "?auth=password&name=" + form_encode(name);
}

// ---- the standby connection ----

namespace {

using boost::system::error_code;

// Messages read ahead of the session loop.
constexpr std::size_t kStandbyInboxCapacity = 4;

Error transport_error(std::string_view step, const error_code& ec) {
  return Error(std::string(step) + ": " + ec.message());
}

class StandbySession {
 public:
  StandbySession(StopSignal::Receiver cancel, const Enrollment& enrollment, BootSessionEnv& env)
      : cancel_(std::move(cancel)), enrollment_(enrollment), env_(env), clock_(*env.clock),
        auth_(enrollment.verifier, env.random) {}

  ~StandbySession() {
    if (conn_) conn_->abort();
  }

  Task<Status> run() {
    // The address, the request and the credential.
    auto url = validate_signaling_url(enrollment_.server);
    if (!url) co_return std::unexpected(std::move(url.error()));
    const std::optional<std::string> name = env_.computer_name ? env_.computer_name() : computer_name();
    std::string target = standby_request_target(name ? std::optional<std::string_view>(*name) : std::nullopt);
    WsRequest request;
    request.url = std::move(*url);
    request.target = std::move(target);
    request.message_limit = kStandbyMessageLimit;
    // The pings below notice a dead connection; the socket keeps the system's keep-alive.
    request.tune_keep_alive = false;
    auto bearer = set_bearer(request.authorization, ByteView(enrollment_.credential));
    if (!bearer) co_return bearer;

    // Connect within 12 s; a cancel meanwhile ends the session at once. No refusal status is
    // treated specially.
    auto ex = co_await asio::this_coro::executor;
    auto connector = WsConnector::create(ex);
    auto attempt = spawn(ex, connector->connect(std::move(request)));
    auto r = co_await select(attempt.join(), clock_.sleep_for(kStandbyConnectLimit), cancel_.changed());
    if (r.index() != 0) {
      connector->cancel();
      attempt.abort();
      if (r.index() == 1) co_return fail("standby connect: timed out");
      co_return Status{};
    }
    auto& joined = std::get<0>(r);
    if (!joined) co_return fail("standby connect: failed");
    auto& connected = *joined;
    if (!connected) co_return std::unexpected(std::move(connected.error().cause));
    conn_ = std::move(*connected);

    // The reader runs as a task of its own, so that waiting for other events never cancels a read
    // (which would drop the connection).
    auto [inbox_tx, inbox] = make_queue<WsEvent>(kStandbyInboxCapacity);
    spawn(ex, ws_reader_task(conn_, std::move(inbox_tx)));

    // Nothing is sent first; the liveness timer's first tick is consumed at once.
    Interval liveness(clock_, kStandbyPingPeriod);
    co_await liveness.tick();
    bool ping_outstanding = false;
    std::uint64_t pongs_seen = conn_->pongs();

    for (;;) {
      auto ev = co_await select(cancel_.changed(), inbox.recv(), liveness.tick(), conn_->pong_received());
      switch (ev.index()) {
        case 0:
          co_return Status{};
        case 1: {
          auto& got = std::get<1>(ev);
          if (!got) co_return fail("standby connection: reader ended");
          auto st = co_await on_event(std::move(*got));
          if (!st) co_return std::unexpected(std::move(st.error()));
          if (!*st) co_return Status{};
          break;
        }
        case 2: {
          if (ping_outstanding) co_return fail(std::string(kBootPingTimeoutText));
          auto st = co_await send_bounded(conn_->ping());
          if (!st) co_return st;
          ping_outstanding = true;
          break;
        }
        case 3:
          break;
      }
      // A pong (of any payload) clears the outstanding ping.
      if (auto seen = conn_->pongs(); seen != pongs_seen) {
        pongs_seen = seen;
        ping_outstanding = false;
      }
    }
  }

 private:
  // One event of the connection: false ends the session with success. A close frame and the end
  // of the stream end it with success, any other read error with that error.
  Task<Result<bool>> on_event(WsEvent ev) {
    if (auto* failed = std::get_if<WsFailed>(&ev)) {
      if (failed->ec == asio::error::eof) co_return false;
      co_return fail(transport_error("standby read", failed->ec));
    }
    if (std::holds_alternative<WsClosed>(ev)) co_return false;
    if (std::holds_alternative<WsBinary>(ev)) co_return true;
    auto& text = std::get<WsText>(ev).text;
    auto message = parse_message(text);
    if (!message) co_return std::unexpected(std::move(message.error()));
    auto answer = auth_.on_message(*message, clock_.now());
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    if (*answer) {
      auto st = co_await send_bounded(conn_->write_text(to_json_text(**answer)));
      if (!st) co_return std::unexpected(std::move(st.error()));
    }
    co_return true;
  }

  // A write with the 5-second limit; an error or the time-out ends the session (which drops the
  // connection, so a write still under way ends too).
  Task<Status> send_bounded(Task<error_code> op) {
    auto ec = co_await ws_bounded(clock_, clock_.now() + kStandbySendLimit, std::move(op));
    if (!ec) co_return fail("standby send: timed out");
    if (*ec) co_return fail(transport_error("standby send", *ec));
    co_return Status{};
  }

  StopSignal::Receiver cancel_;
  const Enrollment& enrollment_;
  BootSessionEnv& env_;
  Clock& clock_;
  StandbyAuth auth_;
  std::shared_ptr<WsConnection> conn_;
};

}  // namespace

Task<Status> run_boot_host_session(StopSignal::Receiver cancel, const Enrollment& enrollment, BootSessionEnv env) {
  if (!env.clock) env.clock = &SystemClock::instance();
  if (enrollment.desktop) {
    if (env.run_desktop) co_return co_await env.run_desktop(std::move(cancel), enrollment);
    co_return co_await run_console_bound_session(std::move(cancel), enrollment, std::move(env));
  }
  StandbySession session(std::move(cancel), enrollment, env);
  co_return co_await session.run();
}

Task<Status> run_console_bound_session(StopSignal::Receiver cancel, const Enrollment& enrollment, BootSessionEnv benv) {
  Clock& clock = benv.clock ? *benv.clock : SystemClock::instance();
  BlockingPool* blocking = benv.blocking;
  std::unique_ptr<BlockingPool> own_pool;
  if (!blocking) {
    own_pool = std::make_unique<BlockingPool>(2);
    blocking = own_pool.get();
  }
  SessionLaunch launch;
  launch.server = enrollment.server;
  launch.enrollment = enrollment.clone();
  launch.role = SessionRole::Host;

  CallEnv call_env;
  // Nothing of the console's display is touched from here: pictures and input go through the
  // desktop service's worker.
  call_env.platform = console_bound_platform();
  call_env.platform.clock = &clock;
  call_env.blocking = blocking;
  // The console's screen comes through the desktop service.
  call_env.connect_console = benv.connect_console
                                 ? std::move(benv.connect_console)
                                 : ConsoleConnector([&clock] { return console_connect(ConsoleConnectOptions{.clock = &clock}); });
  SessionEnv env;
  env.call_state_new = make_call_state_factory(std::move(call_env));
  env.blocking = blocking;
  env.clock = &clock;
  if (benv.computer_name) env.computer_name = std::move(benv.computer_name);

  // Nothing is ever sent on this channel; it only has to exist for the driver.
  auto [commands, command_rx] = make_queue<CallEvent>(kCommandChannelCapacity);
  co_return co_await signaling_run_session(std::move(launch), std::move(cancel), std::nullopt, std::move(commands),
                                           command_rx, nullptr, std::move(env));
}

}  // namespace tir
