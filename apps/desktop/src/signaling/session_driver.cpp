#include "signaling/session_driver.h"

#include <unistd.h>

#include "base/utf8.h"
#include "base/signaling_url.h"
#include "base/crypto.h"
#include "base/form.h"
#include "base/interval.h"
#include "base/log.h"
#include "base/select.h"
#include "platform/env.h"
#include "profile/operator.h"
#include "signaling/session_loop.h"
#include "signaling/signal_queue.h"
#include "signaling/ws_client.h"

namespace tir {

bool is_join_target(std::string_view target) noexcept {
  if (target.size() == 8) {
    bool digits = true;
    for (char c : target) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  return is_pc_id(target);
}

namespace {

constexpr std::size_t kServerInboxCapacity = 4;

void default_write_stdout(std::string_view text) {
  while (!text.empty()) {
    auto n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void append_pair(std::string& query, std::string_view key, std::string_view value) {
  if (!query.empty()) query.push_back('&');
  query += form_encode(key);
  query.push_back('=');
  query += form_encode(value);
}

// Runs on the blocking pool (the profile lock may wait).
template <class F>
Task<std::invoke_result_t<F&>> off_thread(SessionEnv& env, F fn) {
  if (env.blocking) co_return co_await blocking(*env.blocking, std::move(fn));
  co_return fn();
}

class Driver {
 public:
  Driver(SessionLaunch launch, StopSignal::Receiver stop, std::optional<StatusPublisher> publisher,
         Sender<CallEvent> commands, Receiver<CallEvent>& command_rx, const ViewerEventSender* viewer, SessionEnv env)
      : launch_(std::move(launch)),
        stop_(std::move(stop)),
        publisher_(std::move(publisher)),
        commands_(std::move(commands)),
        command_rx_(command_rx),
        viewer_(viewer),
        env_(std::move(env)),
        clock_(*env_.clock) {
    if (!env_.write_stdout) env_.write_stdout = default_write_stdout;
    if (!env_.computer_name) env_.computer_name = [] { return computer_name(); };
  }

  Task<Status> run() {
    auto prepared = co_await prepare();
    if (!prepared) co_return std::unexpected(std::move(prepared.error()));
    auto ex = co_await asio::this_coro::executor;

    // Connect, bounded by 12 s from the start of the attempt and by the stop signal.
    auto connector = WsConnector::create(ex);
    auto deadline = clock_.now() + kConnectLimit;
    auto attempt = spawn(ex, connector->connect(std::move(*prepared)));
    auto r = co_await select(attempt.join(), clock_.sleep_until(deadline), stop_.changed());
    if (r.index() != 0) {
      connector->cancel();
      attempt.abort();
      if (r.index() == 1) co_return fail(std::string(kConnectTimeoutText));
      co_return Status{};
    }
    auto& joined = std::get<0>(r);
    if (!joined) co_return fail(Error(std::string(kConnectFailedText)).with_cause("connect aborted"));
    auto& outcome = *joined;
    if (!outcome) co_return co_await refused(std::move(outcome.error()));
    log_info("session", "connected to the signaling server");
    co_return co_await run_connected(ex, std::move(*outcome));
  }

 private:
  // The whole preparation; the request is complete when it returns.
  Task<Result<WsRequest>> prepare() {
    auto url = validate_signaling_url(launch_.server);
    if (!url) co_return std::unexpected(std::move(url.error()));
    auto origin = operator_login_origin(launch_.server);
    if (!origin) co_return std::unexpected(std::move(origin.error()));
    origin_ = std::move(*origin);

    std::string path;
    std::string query;
    if (launch_.role == SessionRole::Host) {
      path = launch_.enrollment ? "/v1/boot-host" : "/v1/host";
      host_password_ = launch_.enrollment || (launch_.device && launch_.device->password);
      if (launch_.device && !launch_.enrollment && publisher_) append_pair(query, "stable", "1");
      if (launch_.enrollment) append_pair(query, "console", "1");
      std::optional<std::string> name = env_.computer_name();
      if (!name || !is_valid_utf8(*name)) name = std::string(kDefaultComputerName);
      append_pair(query, "name", *name);
    } else {
      if (!is_join_target(launch_.target)) co_return fail(std::string(kBadTargetText));
      auto load = [origin = origin_] { return operator_load_login(origin); };
      auto load_task = off_thread(env_, std::move(load));
      auto loaded = co_await std::move(load_task);
      if (!loaded) co_return std::unexpected(std::move(loaded.error()));
      if (!*loaded) co_return fail(std::string(kSignInFirstText));
      login_ = std::move(**loaded);
      path = "/v1/join/" + launch_.target;
      host_password_ = false;
    }
    if (host_password_ || !launch_.password.empty() || launch_.saved_password) append_pair(query, "auth", "password");

    WsRequest req;
    req.url = std::move(*url);
    req.target = query.empty() ? path : path + "?" + query;
    if (launch_.device) {
      auto credential = hmac_sha256_hex(ByteView(launch_.device->secret), ByteView(req.url.origin));
      auto s = set_bearer(req.authorization, ByteView(credential));
      if (!s) co_return std::unexpected(std::move(s.error()));
    }
    if (login_) {
      auto s = set_bearer(req.authorization, ByteView(login_->token));
      if (!s) co_return std::unexpected(std::move(s.error()));
    }
    if (launch_.enrollment) {
      auto s = set_bearer(req.authorization, ByteView(launch_.enrollment->credential));
      if (!s) co_return std::unexpected(std::move(s.error()));
    }
    co_return req;
  }

  Task<Status> refused(WsConnectError err) {
    if (err.http_status == 401) {
      if (login_) {
        auto remove = [origin = origin_, token = login_->token.clone()] {
          return operator_remove_login(origin, ByteView(token));
        };
        auto remove_task = off_thread(env_, std::move(remove));
        auto removed = co_await std::move(remove_task);
        if (!removed) co_return removed;
      }
      co_return std::unexpected(Error::operator_unavailable());
    }
    if (err.http_status == 403) co_return fail(std::string(kRefused403Text));
    co_return fail(Error(std::string(kConnectFailedText)).with_cause(err.cause));
  }

  Task<Status> run_connected(const Executor& ex, std::shared_ptr<WsConnection> conn) {
    const bool host = launch_.role == SessionRole::Host;

    // The writer owns the write side; the reader feeds the loop with what the server sends.
    auto [signals, signal_rx] = make_signal_queue();
    Clock& write_clock = env_.write_clock ? *env_.write_clock : clock_;
    auto writer = spawn(ex, signaling_writer_task(std::move(signal_rx), conn, write_clock));
    auto [inbox_tx, inbox_rx] = make_queue<WsEvent>(kServerInboxCapacity);
    spawn(ex, ws_reader_task(conn, std::move(inbox_tx)));

    std::optional<SignalSender> end_sender;
    Status outcome;
    bool loop_ran = false;
    std::unique_ptr<SessionControl> call;
    AbortOnDrop<void> bridge;
    bool writer_joined = false;
    do {
      if (host) {
        auto first = signal_try_send(signals, nlohmann::json{{"type", "recovery-enabled"}});
        if (!first) {
          outcome = std::move(first);
          break;
        }
        end_sender = signals;
      }
      std::optional<SignalSender> console_check;
      if (launch_.enrollment) console_check = signals;
      SignalSender loop_signals = signals;

      auto [frames_tx, frames_rx] = make_queue<ReceivedFrame>(kReceivedFrameQueueCapacity);
      auto [viewer_status, viewer_status_rx] = make_watch(ViewerStatus::none());
      auto video_stats = std::make_shared<VideoReceiveStats>();
      Notify file_wake;

      CallStateInit init;
      init.is_host = host;
      init.fixture = launch_.fixture;
      init.signals = signals;
      init.events = commands_;
      init.frames = std::move(frames_tx);
      init.video_stats = video_stats;
      init.has_view = publisher_.has_value();
      init.status_number = publisher_ ? publisher_->number : 0;
      init.viewer_status = viewer_status;
      init.console_bound = launch_.enrollment.has_value();
      init.strand = ex;
      init.shared_flag = launch_.shared_flag;
      init.shared_flag_value = launch_.shared_flag->on.load();
      init.clipboard_off = publisher_ ? publisher_->watch.borrow()->clipboard_off : false;
      init.file_wake = file_wake;
      init.server = launch_.server;
      if (login_) init.operator_name = login_->name;
      std::optional<Password> verifier;
      if (launch_.enrollment) {
        verifier = launch_.enrollment->verifier;
      } else if (launch_.device && launch_.device->password) {
        verifier = *launch_.device->password;
      }
      launch_.device.reset();
      init.credentials = session_record_new(std::move(verifier), std::move(launch_.password));
      init.saved_password = std::move(launch_.saved_password);
      launch_.saved_password.reset();
      init.remember_password = launch_.remember_password;
      if (!env_.call_state_new) {
        outcome = fail(Error::condition_failed("env.call_state_new"));
        break;
      }
      auto created = env_.call_state_new(std::move(init));
      if (!created) {
        outcome = std::unexpected(std::move(created.error()));
        break;
      }
      call = std::move(*created);

      std::optional<ViewerEventSender> viewer_tx;
      if (viewer_) viewer_tx = *viewer_;
      if (env_.blocking) {
        bridge = AbortOnDrop<void>(spawn(ex, forward_viewer_events(std::move(viewer_tx), std::move(frames_rx),
                                                                   std::move(viewer_status_rx), video_stats,
                                                                   commands_, *env_.blocking)));
      }

      auto start = clock_.now();
      Interval media(clock_, kMediaTick, start);
      Interval housekeeping(clock_, kHousekeepingTick, start);
      Interval console_tick(clock_, kConsoleCheckTick, start);

      SessionLoopInputs in;
      in.call = call.get();
      if (!host) in.viewer_status = &viewer_status;
      in.no_limit = host_password_;
      in.host = host;
      in.console_check = std::move(console_check);
      in.stop = &stop_;
      in.writer = &writer;
      in.session_limit = start + kSessionLimit;
      in.console_tick = &console_tick;
      in.file_wake = file_wake;
      in.housekeeping = &housekeeping;
      in.server = &inbox_rx;
      in.events = &command_rx_;
      in.media_tick = &media;
      in.console_alive = start;
      in.signals = std::move(loop_signals);
      in.status = &publisher_;
      in.clock = &clock_;
      loop_ran = true;
      outcome = co_await signaling_session_loop(in);
      writer_joined = in.writer_joined;
    } while (false);

    // End of the session.
    if (host && loop_ran && outcome && end_sender)
      (void)end_sender->try_send(nlohmann::json{{"type", "end"}});
    end_sender.reset();
    bridge.abort();
    signals = SignalSender();
    if (call) {
      co_await call->close();
      call.reset();
    }
    if (!writer_joined) {
      auto waited = co_await select_from(0, writer.join(), clock_.sleep_for(kWriterDrainLimit));
      if (waited.index() == 1) {
        writer.abort();
        conn->abort();
        (void)co_await writer.join();
      }
    }
    env_.write_stdout(kSessionEndLine);
    conn->abort();
    co_return outcome;
  }

  SessionLaunch launch_;
  StopSignal::Receiver stop_;
  std::optional<StatusPublisher> publisher_;
  Sender<CallEvent> commands_;
  Receiver<CallEvent>& command_rx_;
  const ViewerEventSender* viewer_;
  SessionEnv env_;
  Clock& clock_;

  std::string origin_;
  std::optional<Login> login_;
  bool host_password_ = false;
};

}  // namespace

Task<Status> signaling_run_session(SessionLaunch launch, StopSignal::Receiver stop,
                                   std::optional<StatusPublisher> publisher, Sender<CallEvent> commands,
                                   Receiver<CallEvent>& command_rx, const ViewerEventSender* viewer,
                                   SessionEnv env) {
  Driver driver(std::move(launch), std::move(stop), std::move(publisher), std::move(commands), command_rx, viewer,
                std::move(env));
  auto outcome = co_await driver.run();
  if (outcome) {
    log_info("session", "ended");
  } else {
    log_info("session", "ended: ", outcome.error());
  }
  co_return outcome;
}

CallCredentials session_record_new(std::optional<Password> verifier, SecretBytes password) {
  CallCredentials c;
  c.password = std::move(password);
  c.verifier = std::move(verifier);
  return c;
}

}  // namespace tir
