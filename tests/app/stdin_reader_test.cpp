#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/command_reader.h"
#include "base/queue.h"
#include "signaling/call_event.h"

namespace tir {
namespace {

// A pipe whose write end is filled and closed up front (inputs here fit its buffer).
struct Input {
  int fd = -1;
  explicit Input(const std::string& bytes) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fds[1]);
    fd = fds[0];
  }
  ~Input() { ::close(fd); }
};

std::vector<std::string> drain(Receiver<CallEvent>& rx) {
  std::vector<std::string> lines;
  while (auto ev = rx.blocking_recv()) lines.push_back(std::get<ev::Command>(*ev).line);
  return lines;
}

TEST(StdinReader, SendsEveryLineThenExit) {
  Input in("list\r\n\nsend a b\nlast");
  auto [tx, rx] = make_queue<CallEvent>(128);
  run_command_reader(in.fd, std::move(tx));
  // Everything sent before the reader dropped its sender is still received.
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"list", "", "send a b", "last", "exit"}));
}

TEST(StdinReader, NoInputGivesExit) {
  Input in("");
  auto [tx, rx] = make_queue<CallEvent>(128);
  run_command_reader(in.fd, std::move(tx));
  EXPECT_EQ(drain(rx), std::vector<std::string>{"exit"});
}

TEST(StdinReader, InvalidUtf8GivesExit) {
  Input in("one\n\xc3\x28\ntwo\n");
  auto [tx, rx] = make_queue<CallEvent>(128);
  run_command_reader(in.fd, std::move(tx));
  EXPECT_EQ(drain(rx), (std::vector<std::string>{"one", "exit"}));
}

TEST(StdinReader, WaitsForSpaceAndLosesNothing) {
  Input in("1\n2\n3\n4\n5\n");
  auto [tx, rx] = make_queue<CallEvent>(2);
  std::thread reader(run_command_reader, in.fd, std::move(tx));
  const auto lines = drain(rx);
  reader.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "2", "3", "4", "5", "exit"}));
}

TEST(StdinReader, EndsWhenTheSessionNoLongerReceives) {
  Input in("1\n2\n3\n4\n5\n");
  auto [tx, rx] = make_queue<CallEvent>(1);
  auto sender_probe = tx;  // shows whether the reader still holds its sender
  std::thread reader(run_command_reader, in.fd, std::move(tx));
  // Take one command, then drop the receiving end while the reader waits on a full queue.
  auto first = rx.blocking_recv();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<ev::Command>(*first).line, "1");
  { auto gone = std::move(rx); }
  reader.join();  // released from its waiting send; sends nothing more
  EXPECT_TRUE(sender_probe.is_closed());
}

TEST(StdinReader, ClosedChannelEndsAtOnce) {
  Input in("a\nb\n");
  auto [tx, rx] = make_queue<CallEvent>(128);
  { auto gone = std::move(rx); }
  run_command_reader(in.fd, std::move(tx));  // returns: the first send fails
  SUCCEED();
}

}  // namespace
}  // namespace tir
