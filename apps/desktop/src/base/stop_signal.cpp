#include "base/stop_signal.h"

namespace tir {

std::pair<StopSignal::Setter, StopSignal::Receiver> StopSignal::create() {
  auto [tx, rx] = make_watch<bool>(false);
  return {Setter(std::move(tx)), Receiver(std::move(rx))};
}

void StopSignal::Setter::set(bool value) { tx_.send(value); }

bool StopSignal::Receiver::read() { return rx_.get_and_update(); }

Task<Status> StopSignal::Receiver::changed() {
  const bool changed = co_await rx_.changed();
  if (changed) co_return Status{};
  co_return fail(std::string(kStopSignalClosedText));
}

}  // namespace tir
