// The label that opens every password-proof message. Every peer (the boot host, the customer
// side, the agent side and the test agent) must use the same value, so it never changes.
#pragma once

#include <string_view>

namespace tir {

inline constexpr std::string_view kProofLabel = "TirnaveloProof/1";

}  // namespace tir
