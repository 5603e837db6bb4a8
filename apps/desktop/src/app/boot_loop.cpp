#include "app/boot_loop.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "base/signaling_url.h"
#include "base/log.h"
#include "base/select.h"

namespace tir {
namespace {

using Seconds = std::chrono::seconds;

bool same_bytes(const SecretBytes& a, const SecretBytes& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The session task owns its share of the record, so a session that is dropped after its 3 s
// never reads a released record; the record is wiped when the last share goes.
Task<Status> session_task(BootSessionRunner run, StopSignal::Receiver cancel, std::shared_ptr<const Enrollment> e) {
  co_return co_await run(std::move(cancel), *e);
}

// Waits for the session's end and swallows whatever it ended with (its error, an escaped
// exception or an abort): the loop only needs to know that it ended. The diagnostic log gets it.
Task<void> session_end(JoinHandle<Status>& session) {
  std::exception_ptr escaped;
  try {
    auto ended = co_await session.join();
    if (!ended) {
      log_info("boot", "the session was aborted");
    } else if (!*ended) {
      log_warn("boot", "the session ended: ", ended->error());
    } else {
      log_info("boot", "the session ended");
    }
  } catch (...) {
    escaped = std::current_exception();
  }
  if (escaped) {
    // The wait itself was cancelled (a lost select, or the loop is being aborted): pass it on.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) std::rethrow_exception(escaped);
  }
}

}  // namespace

Task<void> run_boot_host_loop(StopSignal::Receiver stop, BootLoopEnv env) {
  if (!env.clock) env.clock = &SystemClock::instance();
  if (!env.read_enrollment) env.read_enrollment = [] { return read_boot_enrollment(); };
  if (!env.open_enrollment) env.open_enrollment = [](ByteView stored) { return open_enrollment_value(stored); };
  if (!env.builtin_server) env.builtin_server = [] { return builtin_signaling_url(); };
  if (!env.run_session) {
    env.run_session = [clock = env.clock, blocking = env.blocking](StopSignal::Receiver cancel, const Enrollment& e) {
      BootSessionEnv session_env;
      session_env.clock = clock;
      session_env.blocking = blocking;
      return run_boot_host_session(std::move(cancel), e, std::move(session_env));
    };
  }
  Clock& clock = *env.clock;
  const auto ex = co_await asio::this_coro::executor;

  std::uint64_t back_off = 1;
  for (;;) {
    // A raised stop signal ends the loop.
    if (stop.read()) co_return;

    // What is there to serve?
    Seconds delay = kBootRetryDelay;
    auto read = env.read_enrollment();
    if (read && !*read) {
      // Nothing to serve: idle until the service stops; the registry is not read again.
      (void)co_await stop.changed();
      co_return;
    }
    if (!read) {
      log_warn("boot", "cannot read the enrollment: ", read.error());
      back_off = 1;
    } else {
      auto stored = std::move(**read);
      // Unprotect and read the record; only the built-in server is served.
      auto opened = env.open_enrollment(stored);
      if (!opened) {
        log_warn("boot", "cannot open the stored enrollment: ", opened.error());
      } else if (opened->server != env.builtin_server()) {
        log_warn("boot", "the enrollment names another server than the built-in one: not served");
      }
      if (opened && opened->server == env.builtin_server()) {
        log_info("boot", "serving the enrollment");
        auto record = std::make_shared<const Enrollment>(std::move(*opened));

        // Serve, checking the stored value once a second.
        auto [cancel, cancel_rx] = StopSignal::create();
        auto session = spawn(ex, session_task(env.run_session, std::move(cancel_rx), record));
        bool cancelling = false;
        auto next_check = clock.now() + kBootCheckPeriod;
        for (;;) {
          auto ev = co_await select(session_end(session), stop.changed(), clock.sleep_until(next_check));
          if (ev.index() == 0) {
            log_debug("boot", "next session in ", back_off, " s");
            delay = Seconds(back_off);
            back_off = std::min(2 * back_off, kBootBackOffLimitSeconds);
            break;
          }
          if (ev.index() == 1) {
            cancelling = true;
            break;
          }
          auto again = env.read_enrollment();
          const bool unchanged = again && *again && same_bytes(**again, stored);
          if (!unchanged) {
            log_info("boot", "the enrollment changed: cancelling the session");
            cancelling = true;
            break;
          }
          next_check = clock.now() + kBootCheckPeriod;
        }

        // Cancellation: at most 3 s for the session to end.
        if (cancelling) {
          cancel.set(true);
          (void)co_await with_timeout(clock, kBootCancelLimit, session_end(session));
          if (stop.read()) {
            session.abort();
            co_return;
          }
          back_off = 1;
        }
        // Clean-up: the session is dropped (a session past its 3 s is aborted), then the
        // cancel signal, the record and the stored bytes go with this scope.
        session.abort();
      }
    }

    // Wait for the delay, or end on a change of the stop signal.
    auto waited = co_await select(clock.sleep_for(delay), stop.changed());
    if (waited.index() == 1) co_return;
  }
}

}  // namespace tir
