// Hooks for tests of the transport, compiled in only in test-server builds.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace tir {

// Cuts a link off its network as a pulled cable would: every socket of this process whose local
// port is named by a candidate of `local_sdp` (the link's local description) drops whatever it
// receives from then on. Returns how many sockets were cut. Other builds: an error, nothing done.
Result<std::size_t> rtc_test_cut_traffic(std::string_view local_sdp);

}  // namespace tir
