#include "base/proof.h"

#include "base/crypto.h"
#include "base/hex.h"

namespace tir {

std::string proof_message(std::string_view host_id, std::string_view agent_id, std::string_view nonce_hex) {
  std::string m;
  m.reserve(kProofLabel.size() + host_id.size() + agent_id.size() + nonce_hex.size() + 2);
  m += kProofLabel;
  m += host_id;
  m += '|';
  m += agent_id;
  m += '|';
  m += nonce_hex;
  return m;
}

SecretString proof_hex(ByteView key, std::string_view message) { return hmac_sha256_hex(key, ByteView(message)); }

bool proof_matches(ByteView key, std::string_view message, std::string_view proof) {
  auto given = from_hex_secret(proof);
  if (!given) return false;
  Sha256Digest expected = hmac_sha256(key, ByteView(message));
  const bool same = constant_time_equal(ByteView(*given), ByteView(expected));
  wipe(std::span<unsigned char>(expected));
  return same;
}

}  // namespace tir
