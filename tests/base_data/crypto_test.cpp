#include "base/crypto.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/hex.h"

namespace tir {
namespace {

Bytes unhex(std::string_view text) { return from_hex(text).value(); }
Bytes repeat(unsigned char b, std::size_t n) { return Bytes(n, b); }

// ---- SHA-256 (FIPS 180-2 examples) ----

struct HashCase {
  std::string input;
  std::string digest;
};

TEST(Sha256, KnownVectors) {
  const HashCase cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.digest);
    EXPECT_EQ(to_hex(sha256(c.input)), c.digest);
    // The incremental hasher in uneven blocks gives the same digest.
    Sha256 h;
    for (std::size_t at = 0; at < c.input.size(); at += 65536 + 7) {
      h.update(std::string_view(c.input).substr(at, 65536 + 7));
    }
    EXPECT_EQ(h.finish_hex(), c.digest);
    // It starts over after finishing.
    h.update("abc");
    EXPECT_EQ(h.finish_hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
}

// ---- HMAC-SHA-256 (RFC 4231) ----

struct HmacCase {
  const char* name;
  Bytes key;
  Bytes data;
  std::string mac;
};

TEST(HmacSha256, Rfc4231Vectors) {
  auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  const HmacCase cases[] = {
      {"case 1", repeat(0x0b, 20), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2 short key", text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", repeat(0xaa, 20), repeat(0xdd, 50),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeat(0xcd, 50),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6 key longer than a block", repeat(0xaa, 131),
       text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7 long key and data", repeat(0xaa, 131),
       text("This is a test using a larger than block-size key and a larger than block-size data. "
            "The key needs to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(hmac_sha256(c.key, c.data)), c.mac) << c.name;
    EXPECT_EQ(hmac_sha256_hex(c.key, c.data).view(), c.mac) << c.name;
  }
}

TEST(HmacSha256, TextKeyAndEmptyKey) {
  // A text key is its UTF-8 bytes.
  EXPECT_EQ(hmac_sha256_hex("Jefe", "what do ya want for nothing?").view(),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // The empty key is a valid key (it is padded with zeros like any other).
  EXPECT_EQ(hmac_sha256_hex("", "").view(),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(hmac_sha256_hex(std::string_view(), "").view(), hmac_sha256_hex(Bytes(64, 0), "").view());
}

// ---- PBKDF2-HMAC-SHA256 ----

struct PbkdfCase {
  std::string password;
  std::string salt;
  std::uint32_t iterations;
  std::string key;
};

TEST(Pbkdf2HmacSha256, KnownVectors) {
  const PbkdfCase cases[] = {
      // RFC 7914, section 11.
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
      // The product's device-password work factor.
      {"password", "salt", 600000, "669cfe52482116fda1aa2cbe409b2f56c8e4563752b7a28f6eaab614ee005178"},
  };
  for (const auto& c : cases) {
    auto key = pbkdf2_hmac_sha256(c.password, c.salt, c.iterations, c.key.size() / 2);
    ASSERT_TRUE(key.has_value()) << key.error().text();
    EXPECT_EQ(to_hex(*key), c.key) << c.iterations;
  }
}

TEST(Pbkdf2HmacSha256, IntoCallerBufferAndRefusals) {
  std::array<unsigned char, 32> out{};
  ASSERT_TRUE(pbkdf2_hmac_sha256("passwd", "salt", 1, out).has_value());
  EXPECT_EQ(to_hex(out), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  EXPECT_FALSE(pbkdf2_hmac_sha256("p", "s", 0, out).has_value());
  EXPECT_FALSE(pbkdf2_hmac_sha256("p", "s", 1, 0).has_value());
  // An empty password and an empty salt are valid inputs.
  EXPECT_TRUE(pbkdf2_hmac_sha256("", "", 1, 32).has_value());
}

// ---- randomness ----

TEST(Random, BytesAndIdentifiers) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(random_bytes(0).value().empty());
  EXPECT_EQ(random_secret_bytes(16).value().size(), 16u);

  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    auto id = random_id_hex();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(is_lower_hex(*id, 32)) << *id;
    ids.insert(*id);
  }
  EXPECT_EQ(ids.size(), 100u);
}

// ---- comparison ----

TEST(ConstantTimeEqual, ComparesLengthAndEveryByte) {
  struct Row {
    std::string a, b;
    bool equal;
  };
  const Row rows[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"xbc", "abc", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"", "a", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string(64, 'f'), std::string(64, 'f'), true},
  };
  for (const auto& r : rows) EXPECT_EQ(constant_time_equal(r.a, r.b), r.equal) << r.a << "|" << r.b;
  EXPECT_TRUE(constant_time_equal(Bytes{1, 2, 3}, std::string_view("\x01\x02\x03")));
}

// ---- AES-256-GCM ----

TEST(AesGcm, KnownAnswer) {
  // AES-256 with a zero key and a zero nonce (test cases 13 and 14 of the original GCM paper).
  const Bytes key(32, 0);
  const Bytes nonce(12, 0);
  auto empty = aes256_gcm_seal_with_nonce(key, nonce, Bytes{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(to_hex(*empty), "000000000000000000000000" "530f8afbc74536b9a963b4f1c4cb738b");
  auto block = aes256_gcm_seal_with_nonce(key, nonce, Bytes(16, 0));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(to_hex(*block), "000000000000000000000000" "cea7403d4d606b6e074ec5d3baf39d18"
                            "d0d1c8a799996bf0265b98b5d48ab919");
  auto opened = aes256_gcm_open(key, *block);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(to_hex(*opened), std::string(32, '0'));
}

TEST(AesGcm, RoundTripWithAssociatedData) {
  const Bytes key = random_bytes(32).value();
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 1000u}) {
    const Bytes plain = random_bytes(len).value();
    auto sealed = aes256_gcm_seal(key, plain, "device.bin");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->size(), len + kAesGcmOverhead);
    auto opened = aes256_gcm_open(key, *sealed, "device.bin");
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    EXPECT_TRUE(constant_time_equal(*opened, plain));
  }
  // Fresh nonce on every seal.
  auto s1 = aes256_gcm_seal(key, "same");
  auto s2 = aes256_gcm_seal(key, "same");
  EXPECT_NE(*s1, *s2);
}

TEST(AesGcm, AnyTamperGivesTheOneError) {
  const Bytes key = random_bytes(32).value();
  const Bytes sealed = aes256_gcm_seal(key, "secret record text", "scope").value();
  auto expect_refused = [&](ByteView k, ByteView value, ByteView ad, const std::string& what) {
    auto r = aes256_gcm_open(k, value, ad);
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_EQ(r.error().text(), kAesGcmOpenFailed) << what;
  };
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes changed = sealed;
    changed[i] ^= 0x01;
    expect_refused(key, changed, "scope", "bit flip at " + std::to_string(i));
  }
  Bytes other_key = key;
  other_key[0] ^= 0x80;
  expect_refused(other_key, sealed, "scope", "other key");
  expect_refused(key, sealed, "scopf", "other associated data");
  expect_refused(key, sealed, "", "missing associated data");
  expect_refused(key, Bytes(sealed.begin(), sealed.end() - 1), "scope", "truncated");
  Bytes longer = sealed;
  longer.push_back(0);
  expect_refused(key, longer, "scope", "extended");
  expect_refused(key, Bytes(27, 0), "scope", "shorter than nonce and tag");
  expect_refused(key, Bytes{}, "scope", "empty");
}

TEST(AesGcm, KeyAndNonceSizesAreChecked) {
  EXPECT_FALSE(aes256_gcm_seal(Bytes(16, 1), "x").has_value());
  EXPECT_FALSE(aes256_gcm_open(Bytes(31, 1), Bytes(40, 0)).has_value());
  EXPECT_FALSE(aes256_gcm_seal_with_nonce(Bytes(32, 1), Bytes(8, 0), "x").has_value());
}

}  // namespace
}  // namespace tir
