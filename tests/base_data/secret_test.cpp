#include "base/secret.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace tir {
namespace {

// Records every secret storage release: its size and whether every byte was zero when it
// reached the allocator (the observer runs after the wipe, before the free).
struct Release {
  std::size_t size;
  bool all_zero;
};
std::vector<Release> g_releases;

void observe(const unsigned char* storage, std::size_t size) {
  g_releases.push_back({size, std::all_of(storage, storage + size, [](unsigned char b) { return b == 0; })});
}

class SecretBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_releases.clear();
    secret_testing::set_release_observer(&observe);
  }
  void TearDown() override { secret_testing::set_release_observer(nullptr); }
};

TEST_F(SecretBufferTest, ReleaseWipesTheWholeCapacity) {
  std::size_t capacity = 0;
  {
    SecretString s("correct horse battery staple");
    s.reserve(100);
    s.append(std::string(40, 'x'));
    s.resize(10);  // shrinking keeps the storage: the tail must still be wiped on release
    capacity = s.capacity();
  }
  ASSERT_FALSE(g_releases.empty());
  EXPECT_EQ(g_releases.back().size, capacity + 1);
  for (const auto& r : g_releases) EXPECT_TRUE(r.all_zero);
}

TEST_F(SecretBufferTest, GrowthWipesTheOldStorage) {
  SecretBytes s;
  for (int i = 0; i < 1000; ++i) s.push_back(static_cast<unsigned char>(0xA5));
  const std::size_t growths = g_releases.size();
  EXPECT_GE(growths, 3u);  // 16 -> 32 -> ... -> 1024
  for (const auto& r : g_releases) EXPECT_TRUE(r.all_zero);
  EXPECT_EQ(s.size(), 1000u);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](unsigned char b) { return b == 0xA5; }));
}

TEST_F(SecretBufferTest, ClearWipesCapacityAndKeepsStorage) {
  SecretString s(std::string_view("token-token-token-token"));
  s.reserve(64);
  const char* storage = s.data();
  g_releases.clear();  // the reserve released the first storage
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.data(), storage);
  EXPECT_TRUE(std::all_of(storage, storage + s.capacity() + 1, [](char c) { return c == 0; }));
  EXPECT_TRUE(g_releases.empty());
}

TEST_F(SecretBufferTest, ResizeShrinkWipesTheTail) {
  SecretString s("abcdefgh");
  s.resize(3);
  EXPECT_EQ(s.view(), "abc");
  EXPECT_STREQ(s.c_str(), "abc");
  const char* p = s.data();
  EXPECT_TRUE(std::all_of(p + 3, p + 8, [](char c) { return c == 0; }));
}

TEST_F(SecretBufferTest, MoveLeavesSourceEmptyAndFreesOnce) {
  SecretString a("secret");
  SecretString b(std::move(a));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.capacity(), 0u);
  EXPECT_EQ(b.view(), "secret");
  SecretString c;
  c = std::move(b);
  EXPECT_EQ(c.view(), "secret");
  EXPECT_TRUE(g_releases.empty());
  c = SecretString("other");
  EXPECT_EQ(g_releases.size(), 1u);  // the old "secret" storage
  EXPECT_TRUE(g_releases[0].all_zero);
  EXPECT_EQ(c.view(), "other");
}

TEST_F(SecretBufferTest, CloneIsADeepCopy) {
  SecretBytes a(ByteView("key bytes"));
  SecretBytes b = a.clone();
  b[0] = 'K';
  EXPECT_EQ(a.view(), "key bytes");
  EXPECT_EQ(b.view(), "Key bytes");
  static_assert(!std::is_copy_constructible_v<SecretBytes>);
  static_assert(!std::is_convertible_v<SecretString, std::string>);
  static_assert(!std::is_convertible_v<SecretString, std::string_view>);
}

TEST_F(SecretBufferTest, TakeWipesTheSource) {
  std::string typed = "typed password that is long enough to live on the heap";
  const std::size_t cap = typed.capacity();
  SecretString s = SecretString::take(typed);
  EXPECT_EQ(s.view(), "typed password that is long enough to live on the heap");
  EXPECT_TRUE(typed.empty());
  EXPECT_EQ(typed.capacity(), cap);
}

TEST_F(SecretBufferTest, EmptyBufferIsUsable) {
  SecretString s;
  EXPECT_TRUE(s.empty());
  EXPECT_NE(s.data(), nullptr);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(s.view(), "");
  s.clear();
  s.reset();
  EXPECT_TRUE(g_releases.empty());
}

TEST_F(SecretBufferTest, WorksWithCryptoAndPrintsRedacted) {
  SecretBytes key(ByteView("Jefe"));
  EXPECT_EQ(hmac_sha256_hex(key, "what do ya want for nothing?").view(),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(::testing::PrintToString(SecretString("hunter2")), "<secret 7 bytes>");
}

TEST(Wipe, StringWholeCapacity) {
  std::string s(100, 'p');
  s.resize(5);  // the bytes past size() still hold 'p'
  const std::size_t cap = s.capacity();
  const char* storage = s.data();
  wipe(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.capacity(), cap);
  EXPECT_EQ(s.data(), storage);
  // The string still owns the storage; look at all of it.
  EXPECT_TRUE(std::all_of(storage, storage + cap, [](char c) { return c == 0; }));

  std::string small = "abc";  // in-object storage
  wipe(small);
  EXPECT_TRUE(small.empty());
}

TEST(Wipe, BytesWholeCapacity) {
  Bytes b(64, 0x5a);
  b.resize(3);
  const unsigned char* storage = b.data();
  const std::size_t cap = b.capacity();
  wipe(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b.data(), storage);
  EXPECT_TRUE(std::all_of(storage, storage + cap, [](unsigned char c) { return c == 0; }));
}

}  // namespace
}  // namespace tir
