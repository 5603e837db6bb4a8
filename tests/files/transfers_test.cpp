// The single-file protocol between two records joined by in-memory channels, and the receive
// storage's resume, no-replace and no-follow rules.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "base/crypto.h"
#include "base/runtime.h"
#include "base/select.h"
#include "call/link_router.h"
#include "files/transfers.h"
#include "support/fake_message_channel.h"
#include "support/file_sides.h"
#include "support/temp_dir.h"

namespace tir {
namespace {

using testing::FakeFileChannel;
using testing::FileSide;
using testing::Message;
using testing::file_bytes;
using testing::hex_of;
using testing::random_bytes;

using namespace std::chrono_literals;

class SingleFile : public ::testing::Test {
 protected:
  // Moves everything `from` sent to `to` until `from`'s data task has ended and nothing is left.
  void pump(FileSide& from, FileSide& to) {
    for (int i = 0; i < 4000; ++i) {
      bool moved = false;
      while (auto m = from.out->pop()) {
        moved = true;
        ASSERT_TRUE(to.deliver(*m));
      }
      const bool running = from.record.data_task_running();
      if (!moved && !running) return;
      if (!moved) std::this_thread::sleep_for(1ms);
    }
  }
  void write(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

  BlockingPool pool{4};
  testing::TempDir dir;
  FileSide a{pool};
  FileSide b{pool};
};

TEST_F(SingleFile, SendsVerifiesAndSaves) {
  const std::string data = random_bytes(300000, 1);
  write(dir.path() / "src.bin", data);
  ASSERT_TRUE(files_start_send(a.ctx, a.record, {(dir.path() / "src.bin").string()}));
  EXPECT_EQ(files_start_send(a.ctx, a.record, {"x"}).error().text(), "다른 전송이 진행 중입니다.");
  ASSERT_TRUE(a.step());
  auto m = a.out->pop();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), R"({"name":"src.bin","sha256":")" + hex_of(data) + R"(","size":300000,"type":"offer"})");
  ASSERT_TRUE(b.deliver(*m));
  ASSERT_TRUE(b.record.incoming_offer);
  EXPECT_TRUE(b.said("FILE peer src.bin (300000 bytes). 저장: receive peer 저장경로 / 거절: cancel peer"));
  ASSERT_TRUE(files_accept_incoming_offer(b.ctx, b.record, (dir.path() / "dst.bin").string()));
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.out->texts(), std::vector<std::string>{R"({"offset":0,"type":"accept"})"});
  ASSERT_TRUE(a.deliver_text(R"({"offset":0,"type":"accept"})"));
  pump(a, b);
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.out->texts(), std::vector<std::string>{R"({"type":"saved"})"});
  EXPECT_TRUE(b.said("파일 저장 완료"));
  EXPECT_EQ(file_bytes(dir.path() / "dst.bin"), data);
  struct stat st{};
  ASSERT_EQ(::stat((dir.path() / "dst.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  // Nothing else stays in the folder.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  EXPECT_EQ(n, 2u);
}

TEST_F(SingleFile, DroppedReceiverResumesFromItsPartialFile) {
  const std::string data = random_bytes(100000, 2);
  const std::string hash = hex_of(data);
  const auto target = (dir.path() / "t.bin").string();
  {
    auto w = files_prepare_receive_target(target, data.size(), hash, std::atomic<bool>{false}, Clock::TimePoint{});
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ(w->resume_offset(), 0u);
    for (std::size_t at = 0; at < 40000; at += 10000)
      ASSERT_TRUE(w->write_chunk(std::span(reinterpret_cast<const unsigned char*>(data.data()) + at, 10000)));
  }  // a lost connection drops the writer
  const auto partial = dir.path() / ("t.bin.tir-" + hash + ".part");
  ASSERT_EQ(std::filesystem::file_size(partial), 40000u);
  auto w = files_prepare_receive_target(target, data.size(), hash, std::atomic<bool>{false}, Clock::TimePoint{});
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->resume_offset(), 40000u);
  // Locked while in use.
  auto again = files_prepare_receive_target(target, data.size(), hash, std::atomic<bool>{false}, Clock::TimePoint{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "이 경로의 부분 파일을 사용할 수 없습니다.");
  for (std::size_t at = 40000; at < data.size(); at += 10000)
    ASSERT_TRUE(w->write_chunk(std::span(reinterpret_cast<const unsigned char*>(data.data()) + at, 10000)));
  EXPECT_EQ(w->write_chunk(std::span(reinterpret_cast<const unsigned char*>(data.data()), 1)).error().text(), "전송 크기 오류");
  ASSERT_TRUE(w->finish());
  EXPECT_EQ(file_bytes(target), data);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

// The receiving session falls so far behind that the link closes the file channel: the data
// held up to that point still reaches the partial file in order and nothing after it does, the
// failure names the channel, and once the participant's record is released the partial file
// stays for a resume that starts exactly at its length and completes the file.
TEST_F(SingleFile, AReceiverThatFellBehindLosesTheChannelAndResumesFromItsPartialFile) {
  constexpr std::size_t kChunk = 16384;
  const std::string data = random_bytes(64 * kChunk + 123, 7);
  const std::string hash = hex_of(data);
  const auto target = dir.path() / "big.bin";
  const auto partial = dir.path() / ("big.bin.tir-" + hash + ".part");
  const std::string offer = R"({"name":"big.bin","sha256":")" + hash + R"(","size":)" + std::to_string(data.size()) +
                            R"(,"type":"offer"})";
  auto chunk = [&](std::size_t at) {
    const std::size_t n = std::min(kChunk, data.size() - at);
    return std::vector<unsigned char>(data.begin() + static_cast<std::ptrdiff_t>(at),
                                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
  };

  ASSERT_TRUE(b.deliver_text(offer));
  ASSERT_TRUE(files_accept_incoming_offer(b.ctx, b.record, target.string()));
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.out->texts(), std::vector<std::string>{R"({"offset":0,"type":"accept"})"});

  // The session loop takes nothing while the whole file arrives: one event fits the queue, the
  // channel may hold 16 chunks more.
  auto rt = Runtime::single_threaded();
  auto [tx, rx] = make_queue<CallEvent>(1);
  ChannelBacklogLimits limits;
  limits.bytes = 16 * kChunk;
  auto channel = std::make_shared<test::FakeMessageChannel>("files-v1");
  {
    auto router = std::make_shared<LinkRouter>("peer", tx, rt->executor(), std::nullopt, limits);
    router->on_channel_open(channel);
    for (std::size_t at = 0; at < data.size(); at += kChunk) router->on_message(channel, false, chunk(at));
  }
  rt->block_on([]() -> Task<void> { co_await SystemClock::instance().sleep_for(1ms); }());
  EXPECT_TRUE(channel->closed);

  // The loop catches up: the ready event, the chunks held, then the failure.
  std::optional<std::string> failure;
  std::size_t delivered = 0;
  rt->block_on([&]() -> Task<void> {
    while (!failure) {
      auto e = co_await with_timeout(SystemClock::instance(), 5s, rx.recv());
      if (!e || !*e) break;
      if (auto* m = std::get_if<ev::ChannelMessage>(&**e)) {
        b.handle(Message{m->is_string, m->data});
        delivered += m->data.size();
      }
      if (auto* f = std::get_if<ev::ChannelFailed>(&**e)) failure = f->text;
    }
  }());
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, std::string(kChannelBacklogFullText) + "files-v1");
  EXPECT_EQ(delivered, 16 * kChunk);
  EXPECT_EQ(b.out->texts(), std::vector<std::string>{});
  ASSERT_TRUE(b.record.receive);
  EXPECT_EQ(b.record.receive->written(), delivered);

  // The participant goes with its record; the data so far stays, and only that.
  b.record = FileTransfers{};
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(file_bytes(partial), data.substr(0, delivered));

  // Later (a new link) the same file is offered again and taken into the same path.
  ASSERT_TRUE(b.deliver_text(offer));
  ASSERT_TRUE(files_accept_incoming_offer(b.ctx, b.record, target.string()));
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.out->texts(), std::vector<std::string>{R"({"offset":)" + std::to_string(delivered) + R"(,"type":"accept"})"});
  for (std::size_t at = delivered; at < data.size(); at += kChunk) ASSERT_TRUE(b.deliver(Message{false, chunk(at)}));
  ASSERT_TRUE(b.deliver_text(R"({"type":"finish"})"));
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.out->texts(), std::vector<std::string>{R"({"type":"saved"})"});
  EXPECT_EQ(file_bytes(target), data);
  EXPECT_FALSE(std::filesystem::exists(partial));
}

TEST_F(SingleFile, StorageRefusals) {
  const std::string hash(64, 'a');
  const auto target = dir.path() / "t.bin";
  auto prepare = [&](std::uint64_t size, std::optional<std::string> h) {
    return files_prepare_receive_target(target.string(), size, std::move(h), std::atomic<bool>{false}, Clock::TimePoint{});
  };
  // A partial file that is a link, or longer than the offer.
  const auto partial = dir.path() / ("t.bin.tir-" + hash + ".part");
  write(dir.path() / "victim", "keep");
  std::filesystem::create_symlink(dir.path() / "victim", partial);
  EXPECT_EQ(prepare(10, hash).error().text(), "이 경로의 부분 파일을 사용할 수 없습니다.");
  std::filesystem::remove(partial);
  write(partial, "12345678901");
  EXPECT_EQ(prepare(10, hash).error().text(), "이 경로의 부분 파일을 사용할 수 없습니다.");
  std::filesystem::remove(partial);
  // A hard link to another file is not written through.
  std::filesystem::create_hard_link(dir.path() / "victim", partial);
  EXPECT_EQ(prepare(10, hash).error().text(), "이 경로의 부분 파일을 사용할 수 없습니다.");
  std::filesystem::remove(partial);
  EXPECT_EQ(file_bytes(dir.path() / "victim"), "keep");
  // Something at the target, a link included.
  std::filesystem::create_symlink(dir.path() / "nowhere", target);
  EXPECT_EQ(prepare(10, std::nullopt).error().text(), "이미 존재하는 저장 경로입니다.");
  std::filesystem::remove(target);
  // A wrong hash deletes the data; the target is created meanwhile: never replaced.
  {
    auto w = prepare(4, hash);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_chunk(std::span(reinterpret_cast<const unsigned char*>("abcd"), 4)));
    EXPECT_EQ(w->finish().error().text(), "파일 내용 검증에 실패했습니다. 다시 전송하세요.");
    EXPECT_FALSE(std::filesystem::exists(partial));
  }
  {
    auto w = prepare(4, std::nullopt);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->write_chunk(std::span(reinterpret_cast<const unsigned char*>("abcd"), 4)));
    write(target, "theirs");
    EXPECT_FALSE(w->finish());
    EXPECT_EQ(file_bytes(target), "theirs");
  }
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
  EXPECT_EQ(n, 2u);  // victim and the other side's target
}

TEST_F(SingleFile, LongNamesGetAPartialFileThatFits) {
  const std::string name = std::string(180, 'x') + "가나다";  // 189 bytes
  const auto p = partial_file_name(name, std::string(64, 'a'));
  EXPECT_LE(p.size(), 255u);
  EXPECT_TRUE(p.ends_with(".tir-" + std::string(64, 'a') + ".part"));
  EXPECT_EQ(p.substr(0, 180), std::string(180, 'x'));
  const auto target = dir.path() / name;
  auto w = files_prepare_receive_target(target.string(), 1, std::string(64, 'a'), std::atomic<bool>{false}, Clock::TimePoint{});
  EXPECT_TRUE(w) << w.error().text();
}

TEST(FreeSpace, MessageRoundsNeededUpAndAvailableDown) {
  EXPECT_EQ(*free_space_error(1, 0), "저장 공간이 부족합니다. 필요 1 MiB · 남음 0 MiB");
  EXPECT_EQ(*free_space_error(1048577, 1048576), "저장 공간이 부족합니다. 필요 2 MiB · 남음 1 MiB");
  EXPECT_FALSE(free_space_error(10, 10));
}

struct WireCase {
  const char* name;
  std::string message;
  std::string error;  // empty: handled
};

class Dispatcher : public ::testing::TestWithParam<WireCase> {};

TEST_P(Dispatcher, RefusesBadMessages) {
  BlockingPool pool{1};
  FileSide s{pool};
  auto r = s.deliver_text(GetParam().message);
  if (GetParam().error.empty()) {
    EXPECT_TRUE(r) << r.error().text();
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), GetParam().error);
  }
}

std::string padded_offer(std::size_t bytes) {
  std::string m = R"({"name":"","size":1,"type":"offer"})";
  m.insert(9, std::string(bytes - m.size(), 'n'));
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Wire, Dispatcher,
    ::testing::Values(
        WireCase{"MaxSize", R"({"name":"a","size":268435456,"type":"offer"})", ""},
        WireCase{"OverMaxSize", R"({"name":"a","size":268435457,"type":"offer"})", "파일 크기 오류"},
        WireCase{"FractionSize", R"({"name":"a","size":5.0,"type":"offer"})", "파일 크기 오류"},
        WireCase{"NegativeSize", R"({"name":"a","size":-1,"type":"offer"})", "파일 크기 오류"},
        WireCase{"NoSize", R"({"name":"a","type":"offer"})", "파일 크기 오류"},
        WireCase{"NullHash", R"({"name":"a","sha256":null,"size":1,"type":"offer"})", "파일 해시 오류"},
        WireCase{"ShortHash", R"({"name":"a","sha256":"abc","size":1,"type":"offer"})", "파일 해시 오류"},
        WireCase{"Offer2047", padded_offer(2047), ""},
        WireCase{"Offer2048", padded_offer(2048), "파일 메시지가 너무 큽니다."},
        WireCase{"Text16385", std::string(16385, ' '), "파일 메시지가 너무 큽니다."},
        WireCase{"UnexpectedAccept", R"({"offset":5,"type":"accept"})", ""},
        WireCase{"EarlyFinish", R"({"type":"finish"})", ""}, WireCase{"UnknownType", R"({"type":"x"})", ""},
        WireCase{"HostileName", R"({"name":"../../etc/passwd","size":1,"type":"offer"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SingleFile, AcceptBeyondTheSizeAndBatchCap) {
  write(dir.path() / "f", "abc");
  ASSERT_TRUE(files_start_send(a.ctx, a.record, {(dir.path() / "f").string()}));
  ASSERT_TRUE(a.step());
  (void)a.out->texts();
  EXPECT_EQ(a.deliver_text(R"({"offset":4,"type":"accept"})").error().text(), "이어받기 위치 오류");
  ASSERT_TRUE(a.deliver_text(R"({"type":"batch-cap","fileClipboard":1})"));
  ASSERT_TRUE(a.deliver_text(R"({"type":"batch-cap","ack":true,"fileClipboard":1})"));
  EXPECT_EQ(a.out->texts(), std::vector<std::string>{R"({"type":"batch-cap","ack":true,"fileClipboard":1})"});
  EXPECT_TRUE(a.record.peer_batch);
  // A FIFO is not sent.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(files_start_send(a.ctx, a.record, {(dir.path() / "fifo").string()}));
  EXPECT_EQ(a.step().error().text(), "일반 파일만 보낼 수 있으며 파일당 최대 256 MiB입니다. fifo");
  std::filesystem::create_symlink(dir.path() / "f", dir.path() / "link");
  ASSERT_TRUE(files_start_send(a.ctx, a.record, {(dir.path() / "link").string()}));
  EXPECT_EQ(a.step().error().text(), "일반 파일만 보낼 수 있으며 파일당 최대 256 MiB입니다.");
}

// Right after the file channel opened, the peer's batch announcement may still be on its way: a
// folder sent then waits for it (a single file never does), and fails only when it does not come.
TEST_F(SingleFile, AFolderSendWaitsForThePeersBatchAnnouncement) {
  ManualClock clock;
  a.ctx.clock = &clock;
  std::filesystem::create_directories(dir.path() / "d");
  write(dir.path() / "d" / "x", "x");
  write(dir.path() / "f", "abc");
  const std::string folder = (dir.path() / "d").string();

  // Announced while waiting: the list goes out.
  ASSERT_TRUE(files_start_send(a.ctx, a.record, {folder}));
  ASSERT_TRUE(a.step());
  EXPECT_EQ(a.out->texts(), std::vector<std::string>{});
  EXPECT_TRUE(file_transfers_active(a.record));
  EXPECT_EQ(files_start_send(a.ctx, a.record, {(dir.path() / "f").string()}).error().text(), "다른 전송이 진행 중입니다.");
  ASSERT_TRUE(a.deliver_text(R"({"name":"o","size":1,"type":"offer"})"));
  EXPECT_EQ(a.out->texts(), std::vector<std::string>{R"({"type":"cancel"})"});
  ASSERT_TRUE(a.deliver_text(R"({"type":"batch-cap","fileClipboard":1})"));
  (void)a.out->texts();
  ASSERT_TRUE(a.step());
  ASSERT_TRUE(a.step());
  auto sent = a.out->texts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("type":"batch-list")"), std::string::npos) << sent[0];

  // Never announced: the send fails once the wait is over, and nothing stays active.
  FileSide c{pool};
  c.ctx.clock = &clock;
  ASSERT_TRUE(files_start_send(c.ctx, c.record, {folder}));
  ASSERT_TRUE(c.step());
  clock.advance(kBatchCapWait - 1ms);
  ASSERT_TRUE(c.step());
  EXPECT_EQ(c.out->texts(), std::vector<std::string>{});
  clock.advance(1ms);
  auto failed = c.step();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), kPeerWithoutBatchesText);
  EXPECT_FALSE(file_transfers_active(c.record));

  // A single file goes at once; a waiting folder is cancelled like any preparation.
  ASSERT_TRUE(files_start_send(c.ctx, c.record, {(dir.path() / "f").string()}));
  ASSERT_TRUE(c.step());
  sent = c.out->texts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(R"("type":"offer")"), std::string::npos) << sent[0];
  FileSide e{pool};
  e.ctx.clock = &clock;
  ASSERT_TRUE(files_start_send(e.ctx, e.record, {folder}));
  ASSERT_TRUE(e.step());
  ASSERT_TRUE(files_cancel_transfer(e.ctx, e.record, e.out));
  EXPECT_FALSE(file_transfers_active(e.record));
  EXPECT_FALSE(files_has_prepared(e.record));
}

TEST_F(SingleFile, CancelDiscardsTheReceivedDataAndTheOfferLineIsCleaned) {
  const std::string hash(64, 'b');
  ASSERT_TRUE(b.deliver_text(R"({"name":"evil\u202Etxt.exe","sha256":")" + hash + R"(","size":10,"type":"offer"})"));
  EXPECT_TRUE(b.said("FILE peer eviltxt.exe (10 bytes). 저장: receive peer 저장경로 / 거절: cancel peer"));
  ASSERT_TRUE(files_accept_incoming_offer(b.ctx, b.record, (dir.path() / "c.bin").string()));
  ASSERT_TRUE(b.step());
  Message chunk{false, {1, 2, 3}};
  ASSERT_TRUE(b.deliver(chunk));
  ASSERT_TRUE(b.deliver_text(R"({"type":"cancel"})"));
  EXPECT_TRUE(b.said("파일 전송 취소"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ProgressText, FormatsSpeedAndRemainingTime) {
  const Clock::TimePoint t0{};
  EXPECT_EQ(batch_format_duration(6 * 1048576, 10 * 1048576, 4 * 1048576, t0, t0 + 2s),
            "60% · 6.0/10.0 MiB · 1024 KiB/s · 약 4초");
  EXPECT_EQ(batch_format_duration(0, 10, 0, t0, t0 + 50ms), "0% · 0.0/0.0 MiB · 0 KiB/s · 계산 중");
  EXPECT_EQ(batch_format_duration(0, 0, 0, t0, t0), "100% · 0.0/0.0 MiB · 0 KiB/s · 계산 중");
}

}  // namespace
}  // namespace tir
