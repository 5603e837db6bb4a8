// What a link's transport events become for the call: ready events, messages and announcements by
// channel label, unknown channels closed, order kept, and no waiting on a full event queue.
#include "call/link_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runtime.h"
#include "base/select.h"
#include "support/fake_message_channel.h"
#include "support/heap.h"

namespace tir::test {
namespace {

std::vector<unsigned char> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// What one event is, in a line: kind, peer, flags, data.
std::string describe(const CallEvent& e) {
  if (auto* r = std::get_if<ev::ChannelReady>(&e))
    return "ready " + r->peer_id + (r->is_files ? " files " : " input ") + r->channel->label();
  if (auto* m = std::get_if<ev::ChannelMessage>(&e))
    return "message " + m->peer_id + (m->is_files ? " files " : " input ") + (m->is_string ? "text " : "binary ") +
           std::string(m->data.begin(), m->data.end());
  if (auto* r = std::get_if<ev::ClipboardChannelReady>(&e)) return "clip-ready " + r->peer_id + " " + r->channel->label();
  if (auto* f = std::get_if<ev::ChannelFailed>(&e)) return "failed " + f->peer_id + " " + f->label + " " + f->text;
  if (auto* m = std::get_if<ev::ClipboardChannelMessage>(&e))
    return "clip-message " + m->peer_id + (m->is_string ? " text " : " binary ") +
           std::string(m->data.begin(), m->data.end()) + (m->channel.lock() ? " +handle" : " -handle");
  return "other";
}

class LinkRouterTest : public ::testing::Test {
 protected:
  std::shared_ptr<LinkRouter> router(std::size_t queue = 128) {
    auto [tx, rx] = make_queue<CallEvent>(queue);
    events_ = std::move(rx);
    return std::make_shared<LinkRouter>("peer-1", tx, rt_->executor(), std::nullopt);
  }
  // Lets posted work run.
  void settle() {
    rt_->block_on([]() -> Task<void> { co_await SystemClock::instance().sleep_for(std::chrono::milliseconds(1)); }());
  }
  // Lets posted work run, then takes every queued event.
  std::vector<std::string> drain() {
    settle();
    std::vector<std::string> out;
    while (auto e = events_.try_recv()) out.push_back(describe(*e));
    return out;
  }

  std::unique_ptr<Runtime> rt_ = Runtime::single_threaded();
  Receiver<CallEvent> events_;
};

TEST_F(LinkRouterTest, ChannelsTheirLabelsAndTheirAnnouncements) {
  struct Row {
    std::string label;
    std::vector<std::string> events;  // after: opened, one text and one binary message
    std::vector<std::string> announced;
    bool closed;
  };
  const std::vector<Row> rows = {
      {"input-v1",
       {"ready peer-1 input input-v1", "message peer-1 input text {}", "message peer-1 input binary ab"},
       {},
       false},
      {"files-v1",
       {"ready peer-1 files files-v1", "message peer-1 files text {}", "message peer-1 files binary ab"},
       {std::string(kBatchCapText)},
       false},
      {"clipboard-files-v1",
       {"clip-ready peer-1 clipboard-files-v1", "clip-message peer-1 text {} +handle",
        "clip-message peer-1 binary ab +handle"},
       {std::string(kClipHelloText)},
       false},
      // Labels compare byte for byte: case, version, spacing and the empty label are unknown.
      {"Input-v1", {}, {}, true},
      {"input-v2", {}, {}, true},
      {"input-v1 ", {}, {}, true},
      {"", {}, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto r = router();
    auto ch = std::make_shared<FakeMessageChannel>(row.label);
    r->on_channel_open(ch);  // a channel the peer announced
    r->on_message(ch, true, bytes("{}"));
    r->on_message(ch, false, bytes("ab"));
    EXPECT_EQ(drain(), row.events);
    EXPECT_EQ(ch->sent, row.announced);
    EXPECT_EQ(ch->closed, row.closed);
  }
}

TEST_F(LinkRouterTest, ChannelCreatedHereIsReadyAtOnceAndAnnouncesWhenItOpens) {
  auto r = router();
  auto ch = std::make_shared<FakeMessageChannel>("files-v1", /*is_open=*/false);
  r->channel_created(ch);
  EXPECT_EQ(drain(), std::vector<std::string>{"ready peer-1 files files-v1"});
  EXPECT_TRUE(ch->sent.empty());
  ch->open = true;
  r->on_channel_open(ch);
  r->on_message(ch, true, bytes("x"));
  EXPECT_EQ(drain(), std::vector<std::string>{"message peer-1 files text x"});
  EXPECT_EQ(ch->sent, std::vector<std::string>{std::string(kBatchCapText)});
  // A second channel with the same label is a channel of its own.
  auto again = std::make_shared<FakeMessageChannel>("files-v1");
  r->on_channel_open(again);
  EXPECT_EQ(drain(), std::vector<std::string>{"ready peer-1 files files-v1"});
}

TEST_F(LinkRouterTest, TheReadyEventComesFirstWhateverArrivesFirst) {
  auto r = router();
  auto ch = std::make_shared<FakeMessageChannel>("input-v1");
  r->on_message(ch, true, bytes("early"));
  r->on_channel_open(ch);
  EXPECT_EQ(drain(), (std::vector<std::string>{"ready peer-1 input input-v1", "message peer-1 input text early"}));
}

TEST_F(LinkRouterTest, AFullEventQueueNeverMakesTheTransportWaitAndKeepsTheOrder) {
  auto [tx, rx] = make_queue<CallEvent>(4);
  events_ = std::move(rx);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(tx.try_send(ev::Command{std::to_string(i)}));
  auto r = std::make_shared<LinkRouter>("peer-1", tx, rt_->executor(), std::nullopt);
  auto input = std::make_shared<FakeMessageChannel>("input-v1");
  auto clip = std::make_shared<FakeMessageChannel>("clipboard-files-v1");
  // All on this thread, with nobody draining: none of these calls may wait.
  r->on_channel_open(input);
  r->on_channel_open(clip);
  for (int i = 0; i < 20; ++i) {
    r->on_message(input, true, bytes("i" + std::to_string(i)));
    r->on_message(clip, true, bytes("c" + std::to_string(i)));
  }
  std::vector<std::string> got;
  rt_->block_on([&]() -> Task<void> {
    while (got.size() < 4 + 2 + 40) {
      auto e = co_await with_timeout(SystemClock::instance(), std::chrono::seconds(5), events_.recv());
      if (!e || !*e) break;
      if (auto* c = std::get_if<ev::Command>(&**e)) {
        got.push_back("command " + c->line);
      } else {
        got.push_back(describe(**e));
      }
    }
  }());
  ASSERT_EQ(got.size(), 46u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(got[i], "command " + std::to_string(i));
  // Per channel: the ready event, then every message in order.
  std::vector<std::string> input_events, clip_events;
  for (std::size_t i = 4; i < got.size(); ++i) {
    (got[i].find("clip") == 0 ? clip_events : input_events).push_back(got[i]);
  }
  ASSERT_EQ(input_events.size(), 21u);
  ASSERT_EQ(clip_events.size(), 21u);
  EXPECT_EQ(input_events[0], "ready peer-1 input input-v1");
  EXPECT_EQ(clip_events[0], "clip-ready peer-1 clipboard-files-v1");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(input_events[i + 1], "message peer-1 input text i" + std::to_string(i));
    EXPECT_EQ(clip_events[i + 1], "clip-message peer-1 text c" + std::to_string(i) + " +handle");
  }
}

// A busy peer and a stalled call: what one channel holds is bounded in bytes and in messages.
// Past the bound the channel is closed, nothing more of it is held, the messages held so far are
// still delivered, and ChannelFailed says why.
TEST_F(LinkRouterTest, AChannelsBacklogIsBoundedAndPastItTheChannelClosesWithAnError) {
  const ChannelBacklogLimits limits;
  struct Row {
    const char* name;
    std::size_t message_bytes;
    std::size_t sent;
    std::size_t held;  // messages the bound lets through
  };
  const Row rows[] = {
      {"bytes: twice the bound in 16 KiB messages", kMaxChannelMessageBytes, 2 * limits.bytes / kMaxChannelMessageBytes,
       limits.bytes / kMaxChannelMessageBytes},
      {"messages: 100,000 one-byte messages", 1, 100'000, limits.messages},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [tx, rx] = make_queue<CallEvent>(1);
    events_ = std::move(rx);
    auto files = std::make_shared<FakeMessageChannel>("files-v1");
    const std::size_t before = test::heap_in_use();
    {
      auto r = std::make_shared<LinkRouter>("peer-1", tx, rt_->executor(), std::nullopt);
      r->on_channel_open(files);  // the ready event fills the queue
      const std::vector<unsigned char> data(row.message_bytes, 'x');
      for (std::size_t i = 0; i < row.sent; ++i) r->on_message(files, false, data);
      settle();
      const std::size_t after = test::heap_in_use();
      EXPECT_LT(after, before + limits.bytes + (4u << 20)) << "held " << (after - before) << " bytes";
      EXPECT_TRUE(files->closed);
    }
    // The call takes its events: the ready event, what was held, then the failure.
    std::size_t messages = 0;
    std::optional<ev::ChannelFailed> failed;
    bool after_failure = false;
    rt_->block_on([&]() -> Task<void> {
      for (;;) {
        auto e = co_await with_timeout(SystemClock::instance(), std::chrono::seconds(5), events_.recv());
        if (!e || !*e) break;
        if (std::holds_alternative<ev::ChannelMessage>(**e)) {
          if (failed) after_failure = true;
          ++messages;
        }
        if (auto* f = std::get_if<ev::ChannelFailed>(&**e)) {
          failed = *f;
          break;
        }
      }
    }());
    EXPECT_EQ(messages, row.held);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->peer_id, "peer-1");
    EXPECT_EQ(failed->label, "files-v1");
    EXPECT_EQ(failed->text, std::string(kChannelBacklogFullText) + "files-v1");
    EXPECT_FALSE(after_failure);
  }
}

TEST_F(LinkRouterTest, AClosedEventQueueDropsTheEvents) {
  auto r = router();
  events_ = Receiver<CallEvent>();  // the call is gone
  auto ch = std::make_shared<FakeMessageChannel>("files-v1");
  r->on_channel_open(ch);
  r->on_message(ch, true, bytes("x"));
  settle();
  EXPECT_EQ(ch->sent, std::vector<std::string>{std::string(kBatchCapText)});  // the channel itself still works
}

}  // namespace
}  // namespace tir::test
