#include "platform/linux/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tir {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Two ends of a fresh pipe.
std::pair<int, int> pipe_fds() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {fds[0], fds[1]};
}

TEST(UniqueFd, OwnershipMovesAndEachDescriptorIsClosedOnce) {
  auto [a, b] = pipe_fds();
  {
    UniqueFd first(a);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), a);

    // Taking another descriptor closes the one held.
    UniqueFd other(b);
    second = std::move(other);
    EXPECT_FALSE(is_open(a));
    EXPECT_EQ(second.get(), b);
    EXPECT_FALSE(other);

    // A move onto itself keeps the descriptor.
    auto& same = second;
    second = std::move(same);
    EXPECT_EQ(second.get(), b);
    EXPECT_TRUE(is_open(b));

    // Moved through a vector's growth, still one owner.
    std::vector<UniqueFd> held;
    held.push_back(std::move(second));
    for (int i = 0; i < 8; ++i) held.emplace_back();
    EXPECT_EQ(held.front().get(), b);
    EXPECT_TRUE(is_open(b));
  }
  EXPECT_FALSE(is_open(b));
}

TEST(UniqueFd, ReleaseGivesUpAndResetCloses) {
  auto [a, b] = pipe_fds();
  UniqueFd fd(a);
  EXPECT_EQ(fd.release(), a);
  EXPECT_FALSE(fd);
  EXPECT_TRUE(is_open(a));  // released: not closed
  fd.reset(a);
  fd.reset(a);  // the same descriptor again is kept, not closed
  EXPECT_TRUE(is_open(a));
  fd.reset(b);
  EXPECT_FALSE(is_open(a));
  fd.reset();
  EXPECT_FALSE(is_open(b));
  EXPECT_FALSE(fd);
}

}  // namespace
}  // namespace tir
