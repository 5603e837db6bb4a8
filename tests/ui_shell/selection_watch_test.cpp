// The watch of the notification area's owner on a private Xvfb: a tray host appears, dies,
// comes back, and is replaced by another while it lives.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/selection_watch.h"
#include "support/fake_tray_host.h"
#include "support/xvfb.h"

namespace tir {
namespace {

using namespace std::chrono_literals;

// The changes that arrive within `wait` (stops at the first batch with `count` changes in all).
std::vector<std::uint64_t> changes(SelectionWatch& w, std::size_t count, std::chrono::milliseconds wait = 5s) {
  std::vector<std::uint64_t> seen;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{w.fd(), POLLIN, 0};
    (void)::poll(&p, 1, 50);
    for (auto owner : w.take_changes()) seen.push_back(owner);
  }
  return seen;
}

class SelectionWatchOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override { xvfb_ = std::make_unique<testing::Xvfb>("640x480x24"); }
  std::unique_ptr<testing::Xvfb> xvfb_;
};

TEST_F(SelectionWatchOnXvfb, FollowsATrayHostThatAppearsDiesAndComesBack) {
  auto watch = SelectionWatch::notification_area(xvfb_->display());
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->owner(), 0u) << "no notification area yet";
  EXPECT_TRUE(watch->take_changes().empty());

  auto tray = std::make_unique<testing::FakeTrayHost>(xvfb_->display());
  const auto first = tray->window();
  EXPECT_EQ(changes(*watch, 1), std::vector<std::uint64_t>{first});
  EXPECT_EQ(watch->owner(), first);

  tray.reset();  // the tray host's window goes, and the selection with it
  EXPECT_EQ(changes(*watch, 1), std::vector<std::uint64_t>{0});
  EXPECT_EQ(watch->owner(), 0u);

  tray = std::make_unique<testing::FakeTrayHost>(xvfb_->display());
  EXPECT_EQ(changes(*watch, 1), std::vector<std::uint64_t>{tray->window()});

  // A second host takes the selection over while the first still lives: a new owner, no loss;
  // the first one's end is then no change at all.
  auto second = std::make_unique<testing::FakeTrayHost>(xvfb_->display());
  EXPECT_EQ(changes(*watch, 1), std::vector<std::uint64_t>{second->window()});
  tray.reset();
  EXPECT_TRUE(changes(*watch, 1, 300ms).empty());
  second.reset();
  EXPECT_EQ(changes(*watch, 1), std::vector<std::uint64_t>{0});
}

TEST_F(SelectionWatchOnXvfb, StartsFromTheOwnerOfTheMomentAndSeesTheServerGo) {
  auto tray = std::make_unique<testing::FakeTrayHost>(xvfb_->display());
  auto watch = SelectionWatch::notification_area(xvfb_->display());
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->owner(), tray->window());
  EXPECT_TRUE(changes(*watch, 1, 300ms).empty()) << "the owner it started with is no change";

  // Other selections are not its business.
  auto other = SelectionWatch::open("TIR_TEST_SELECTION", xvfb_->display());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->owner(), 0u);

  tray.reset();
  xvfb_.reset();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!watch->lost() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{watch->fd(), POLLIN, 0};
    (void)::poll(&p, 1, 50);
    (void)watch->take_changes();
  }
  EXPECT_TRUE(watch->lost());
  EXPECT_EQ(watch->fd(), -1);
  EXPECT_TRUE(watch->take_changes().empty());
}

TEST(SelectionWatch, WithoutADisplayThereIsNoWatch) {
  EXPECT_EQ(SelectionWatch::notification_area(":4094"), nullptr);
}

}  // namespace
}  // namespace tir
