// The password proof of a call or of the boot host's standby connection: an agent that knows the
// device password answers a challenge with the HMAC-SHA-256 of the proof message under the
// password's verifier key. The customer side (admission), the boot host and the agent build the
// message here, so every peer uses the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"

namespace tir {

// The label that opens every proof message. Every peer (the boot host, the customer side, the
// agent side and the test agent) must use the same value, so it never changes.
inline constexpr std::string_view kProofLabel = "TirnaveloProof/1";

// The proof message: the label, the customer's (or boot host's) id, "|", the agent's id, "|",
// the nonce as sent in the challenge (64 lowercase hex digits).
std::string proof_message(std::string_view host_id, std::string_view agent_id, std::string_view nonce_hex);

// The proof an agent sends: the lowercase hex HMAC-SHA-256 of the message under the key.
SecretString proof_hex(ByteView key, std::string_view message);

// Whether `proof` is the hex (either letter case) of that HMAC; compared in constant time. Any
// other text, of any length, is not.
bool proof_matches(ByteView key, std::string_view message, std::string_view proof);

}  // namespace tir
