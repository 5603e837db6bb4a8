// The one way to ask a long-running body (a service body, a boot host session, a session) to end:
// a watched boolean. One side sets it from any thread; receivers on the runtime read it or wait for
// a change. Every set advances a version, even with the same value; each receiver remembers the
// version it saw last (creation counts as seen), so a set that happens before a receiver waits is
// not lost. When the last setting end is gone, waits complete with an error that users treat as a
// change (a request to stop).
#pragma once

#include "base/error.h"
#include "base/task.h"
#include "base/watch.h"

#include <utility>

namespace tir {

class StopSignal {
 public:
  class Receiver;

  // The setting end. Copy = clone; the signal closes when the last one is dropped. Any thread.
  class Setter {
   public:
    // Stores `value`, advances the version and wakes every waiting receiver. Never blocks for long.
    void set(bool value);
    Setter clone() const { return *this; }

   private:
    friend class StopSignal;
    explicit Setter(WatchSender<bool> tx) : tx_(std::move(tx)) {}
    WatchSender<bool> tx_;
  };

  // A receiving end. Copy = clone (the clone starts with the same seen version).
  class Receiver {
   public:
    // The current value; marks the current version as seen.
    bool read();
    // Completes at once when the version differs from the one last seen (marking it seen), else on
    // the next set. Fails when every setting end is gone (treat as a change). Cancel-safe.
    Task<Status> changed();
    // A change is waiting to be seen.
    bool has_changed() const { return rx_.has_changed(); }
    // Every setting end is gone.
    bool is_closed() const { return rx_.is_closed(); }
    Receiver clone() const { return *this; }

   private:
    friend class StopSignal;
    explicit Receiver(WatchReceiver<bool> rx) : rx_(std::move(rx)) {}
    WatchReceiver<bool> rx_;
  };

  // A new signal: false, with one setting end and one receiving end.
  static std::pair<Setter, Receiver> create();
};

// The text of the error `changed()` gives once every setting end is gone.
inline constexpr std::string_view kStopSignalClosedText = "stop signal closed";

}  // namespace tir
