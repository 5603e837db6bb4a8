#include "base/proof.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "base/crypto.h"
#include "base/hex.h"

namespace tir {
namespace {

TEST(PasswordProof, MessageAndProofAreTheHmacOfLabelIdsAndNonce) {
  const std::string nonce(64, 'e');
  const std::string message = proof_message("H1", "A1", nonce);
  EXPECT_EQ(message, "TirnaveloProof/1H1|A1|" + nonce);
  const std::string key(32, '\x07');
  EXPECT_EQ(proof_hex(ByteView(key), message).view(), to_hex(hmac_sha256(ByteView(key), ByteView(message))));
}

TEST(PasswordProof, OnlyTheHexOfTheHmacMatches) {
  const std::string key(32, '\x07');
  const std::string message = proof_message("H1", "A1", std::string(64, '0'));
  const std::string right(proof_hex(ByteView(key), message).view());
  std::string upper = right;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string flipped = right;
  flipped[10] = flipped[10] == '0' ? '1' : '0';
  struct Row {
    const char* name;
    std::string proof;
    bool matches;
  };
  const Row rows[] = {
      {"right", right, true},
      {"upper_case", upper, true},
      {"one_digit_changed", flipped, false},
      {"one_digit_short", right.substr(1), false},
      {"one_byte_short", right.substr(2), false},
      {"one_byte_long", right + "00", false},
      {"not_hex", std::string(64, 'g'), false},
      {"empty", "", false},
  };
  for (const Row& r : rows) EXPECT_EQ(proof_matches(ByteView(key), message, r.proof), r.matches) << r.name;
  EXPECT_FALSE(proof_matches(ByteView(std::string(32, '\x08')), message, right)) << "another key";
  EXPECT_FALSE(proof_matches(ByteView(key), message + "x", right)) << "another message";
}

}  // namespace
}  // namespace tir
