// Files between two console processes: a "fixture" customer and a "join" agent through the
// stand-in server, ICE on 127.0.0.1, driven through standard input.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/crypto.h"
#include "support/console_fixture.h"

namespace tir::test {
namespace {

std::string file_sha256(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sha256_hex(ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

void write_random(const std::filesystem::path& p, std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Names left in a folder besides `keep`.
std::vector<std::string> leftovers(const std::filesystem::path& dir, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename() != keep) out.push_back(e.path().filename().string());
  return out;
}

class FileTransferSession : public testing::ConsoleFixture {
 protected:
  // Sends a folder and waits for the peer to show its list. Right after the file channel opened,
  // the send waits for the peer's batch announcement instead of being refused.
  static std::optional<std::string> send_folder(Child& from, Child& to, const std::string& line, const std::string& shown) {
    send_files_command(from, line);
    return to.out.wait_prefix(shown, 60s);
  }

  // After the agent process was killed: the customer lets its participant go, and a new agent
  // process joins the same session and is brought in.
  void rejoin() {
    ASSERT_TRUE(customer_->out.wait_prefix("LEFT " + agent_id_, 60s)) << customer_->err.text();
    const std::size_t requests = customer_->out.count_prefix("REQUEST ");
    agent_ = std::make_unique<Child>(program(), std::vector<std::string>{"join", code_}, env("agent"));
    ASSERT_TRUE(customer_->out.wait_count("REQUEST ", requests + 1, 60s)) << agent_->err.text() << customer_->err.text();
    for (const auto& l : customer_->out.all())
      if (l.rfind("REQUEST ", 0) == 0) agent_id_ = word(l, 1);
    ASSERT_TRUE(approve()) << customer_->err.text() << agent_->err.text();
  }

  // Sends a file command, repeating it while the file channel is still opening (or, on an agent
  // that just printed READY, while its participant's link is still being set up).
  static void send_files_command(Child& c, const std::string& line) {
    static constexpr const char* kUnknown = "상대 ID 앞부분을 입력하세요.";
    for (int i = 0; i < 60; ++i) {
      const std::size_t opening = c.err.count_prefix("파일 채널 연결 중");
      const std::size_t unknown = c.err.count_prefix(kUnknown);
      c.send_line(line);
      auto again = [&] { return c.err.count_prefix("파일 채널 연결 중") > opening || c.err.count_prefix(kUnknown) > unknown; };
      for (int k = 0; k < 20 && !again(); ++k) std::this_thread::sleep_for(100ms);
      if (!again()) return;
    }
  }
};


TEST_F(FileTransferSession, SingleFileBothWays) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const auto out_dir = dir_.path() / "out";
  const auto in_dir = dir_.path() / "in";
  std::filesystem::create_directories(out_dir);
  std::filesystem::create_directories(in_dir);
  write_random(out_dir / "보고서 1.bin", 3 * 1024 * 1024 + 17, 1);
  write_random(out_dir / "back.bin", 70000, 2);

  // Customer to agent.
  send_files_command(*customer_, "send " + agent_id_ + " " + (out_dir / "보고서 1.bin").string());
  auto offer = agent_->out.wait_prefix("FILE " + customer_id_ + " ");
  ASSERT_TRUE(offer) << agent_->out.text() << agent_->err.text() << customer_->err.text();
  EXPECT_EQ(*offer, "FILE " + customer_id_ + " 보고서 1.bin (3145745 bytes). 저장: receive " + customer_id_ +
                        " 저장경로 / 거절: cancel " + customer_id_);
  send_files_command(*agent_, "receive " + customer_id_ + " " + (in_dir / "a.bin").string());
  ASSERT_TRUE(agent_->out.wait_prefix("파일 저장 완료", 60s)) << agent_->err.text() << customer_->err.text();
  EXPECT_EQ(file_sha256(in_dir / "a.bin"), file_sha256(out_dir / "보고서 1.bin"));

  // Agent to customer; a target that exists is refused and nothing is replaced.
  send_files_command(*agent_, "send " + customer_id_ + " " + (out_dir / "back.bin").string());
  ASSERT_TRUE(customer_->out.wait_prefix("FILE " + agent_id_ + " back.bin (70000 bytes)")) << customer_->err.text();
  send_files_command(*customer_, "receive " + agent_id_ + " " + (in_dir / "b.bin").string());
  ASSERT_TRUE(customer_->out.wait_prefix("파일 저장 완료", 60s)) << customer_->err.text() << agent_->err.text();
  EXPECT_EQ(file_sha256(in_dir / "b.bin"), file_sha256(out_dir / "back.bin"));
  const auto names = leftovers(in_dir, "a.bin");
  EXPECT_EQ(names, std::vector<std::string>{"b.bin"});
}

// Every file and folder below `root`: its SHA-256, or "/" for a folder.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out[std::filesystem::relative(e.path(), root).string()] = e.is_directory() ? "/" : file_sha256(e.path());
  return out;
}

bool has_leftovers(const std::filesystem::path& root) {
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(".tmp") || n.ends_with(".part")) return true;
  }
  return false;
}

TEST_F(FileTransferSession, FolderTreeBothWays) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const auto src = dir_.path() / "src" / "고객 자료";
  std::filesystem::create_directories(src / "빈 폴더");
  std::filesystem::create_directories(src / "a" / "b" / "empty");
  std::ofstream(src / "zero bytes");
  write_random(src / "a" / "b" / "보고서 2.bin", 2 * 1024 * 1024 + 5, 7);
  for (int i = 0; i < 300; ++i) {
    const auto folder = src / ("many " + std::to_string(i / 50));
    std::filesystem::create_directories(folder);
    write_random(folder / ("파일 " + std::to_string(i) + ".dat"), 100 + i * 37, 100 + i);
  }
  const std::size_t items = 2 + 1 + 1 + 300;  // two empty folders, the 0-byte file, the report, 300 files
  const auto expected = tree_of(src);

  // Customer to agent.
  const auto at_agent = dir_.path() / "at agent";
  std::filesystem::create_directories(at_agent);
  auto list = send_folder(*customer_, *agent_, "send " + agent_id_ + " " + src.string(), "BATCH " + customer_id_ + " ");
  ASSERT_TRUE(list) << agent_->err.text() << customer_->err.text() << customer_->out.text() << agent_->out.text();
  EXPECT_EQ(arg(list, 2), std::to_string(items)) << *list;
  send_files_command(*agent_, "receive " + customer_id_ + " " + at_agent.string());
  ASSERT_TRUE(agent_->out.wait_prefix("BATCH RECEIVED ", 120s)) << agent_->err.text() << customer_->err.text();
  EXPECT_TRUE(agent_->out.wait_prefix("BATCH RECEIVED " + std::to_string(items) + " 0", 1s)) << agent_->err.text();
  EXPECT_TRUE(customer_->out.wait_prefix("BATCH SENT " + std::to_string(items) + " 0", 30s)) << customer_->err.text();
  EXPECT_EQ(tree_of(at_agent / "고객 자료"), expected);
  EXPECT_FALSE(has_leftovers(at_agent));

  // And back from the agent into a folder of the customer.
  const auto at_customer = dir_.path() / "at customer";
  std::filesystem::create_directories(at_customer);
  ASSERT_TRUE(send_folder(*agent_, *customer_, "send " + customer_id_ + " " + (at_agent / "고객 자료").string(),
                          "BATCH " + agent_id_ + " "))
      << customer_->err.text() << agent_->err.text();
  send_files_command(*customer_, "receive " + agent_id_ + " " + at_customer.string());
  ASSERT_TRUE(customer_->out.wait_prefix("BATCH RECEIVED ", 120s)) << customer_->err.text() << agent_->err.text();
  EXPECT_TRUE(customer_->out.wait_prefix("BATCH RECEIVED " + std::to_string(items) + " 0", 1s)) << customer_->err.text();
  EXPECT_EQ(tree_of(at_customer / "고객 자료"), expected);
  EXPECT_FALSE(has_leftovers(at_customer));
}

// The agent is killed mid-item while the customer's sending thread waits on a full transport
// buffer; the customer must still let the dead participant go and take the agent's next join.
TEST_F(FileTransferSession, FolderKilledMidItemResumesAndKeepsStoredItems) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const auto src = dir_.path() / "src" / "묶음";
  std::filesystem::create_directories(src);
  for (int i = 1; i <= 3; ++i) write_random(src / ("a" + std::to_string(i) + ".txt"), 1000 * i, 20 + i);
  // 15 MiB: below the receiver's 16 MiB bound for messages waiting on its session loop.
  write_random(src / "z big.bin", 15 * 1024 * 1024, 30);
  const auto at_agent = dir_.path() / "at agent";
  std::filesystem::create_directories(at_agent);
  ASSERT_TRUE(send_folder(*customer_, *agent_, "send " + agent_id_ + " " + src.string(), "BATCH " + customer_id_ + " "))
      << customer_->err.text() << agent_->err.text();
  const auto partial = at_agent / "묶음" / ("z big.bin.tir-" + file_sha256(src / "z big.bin") + ".part");
  // The list came over the file channel, so it is open: no repeating.
  agent_->send_line("receive " + customer_id_ + " " + at_agent.string());

  // The receiver dies once the big item is past 30 %.
  bool past = false;
  for (int i = 0; i < 60000 && !past; ++i) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(partial, ec);
    past = !ec && size > 15u * 1024 * 1024 * 3 / 10;
    if (!past) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(past) << agent_->err.text() << customer_->err.text() << agent_->out.text() << partial;
  ::kill(agent_->pid(), SIGKILL);
  ASSERT_TRUE(agent_->wait_exit(10s));
  const auto kept = std::filesystem::file_size(partial);

  // A new agent process joins the same session and the folder is sent again.
  ASSERT_NO_FATAL_FAILURE(rejoin());
  ASSERT_TRUE(send_folder(*customer_, *agent_, "send " + agent_id_ + " " + src.string(), "BATCH " + customer_id_ + " "))
      << customer_->err.text() << agent_->err.text();
  send_files_command(*agent_, "receive " + customer_id_ + " " + at_agent.string());
  // The three stored items are refused ("같은 이름의 항목이 이미 있습니다."), the big one resumes.
  ASSERT_TRUE(agent_->out.wait_prefix("BATCH RECEIVED ", 120s)) << agent_->err.text() << customer_->err.text();
  EXPECT_TRUE(agent_->out.wait_prefix("BATCH RECEIVED 4 3", 1s)) << agent_->out.text();
  EXPECT_TRUE(customer_->out.wait_prefix("BATCH SENT 4 3", 30s)) << customer_->out.text();
  EXPECT_GT(kept, 0u);
  EXPECT_EQ(tree_of(at_agent / "묶음"), tree_of(src));
  EXPECT_FALSE(has_leftovers(at_agent));
}

// The sending agent dies part way through a 100 MB file. A new agent process offers it again and
// the customer takes it into the same path: it resumes from exactly what its partial file holds.
TEST_F(FileTransferSession, LargeFileResumesAfterTheSenderWasKilled) {
  // The customer's diagnostic log tells where the resumed receive starts.
  ASSERT_TRUE(open_customer("fixture", {{"TIR_LOG", "info"}}));
  ASSERT_TRUE(open_agent()) << customer_->err.text();
  ASSERT_TRUE(approve()) << diagnostics();
  const auto out_dir = dir_.path() / "out";
  const auto in_dir = dir_.path() / "in";
  std::filesystem::create_directories(out_dir);
  std::filesystem::create_directories(in_dir);
  const std::size_t size = 100'000'000;
  const auto source = out_dir / "큰 파일.bin";
  write_random(source, size, 40);
  const std::string hash = file_sha256(source);
  const auto target = in_dir / "큰 파일.bin";
  const auto partial = in_dir / ("큰 파일.bin.tir-" + hash + ".part");

  send_files_command(*agent_, "send " + customer_id_ + " " + source.string());
  ASSERT_TRUE(customer_->out.wait_prefix("FILE " + agent_id_ + " ")) << customer_->err.text() << agent_->err.text();
  customer_->send_line("receive " + agent_id_ + " " + target.string());
  bool past = false;
  for (int i = 0; i < 120000 && !past; ++i) {
    std::error_code ec;
    const auto got = std::filesystem::file_size(partial, ec);
    past = !ec && got > size * 3 / 10;
    if (!past) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(past) << customer_->err.text() << agent_->err.text();
  ::kill(agent_->pid(), SIGKILL);
  ASSERT_TRUE(agent_->wait_exit(10s));
  ASSERT_NO_FATAL_FAILURE(rejoin());
  // Nothing writes the partial file once the participant is gone.
  const auto kept = std::filesystem::file_size(partial);
  ASSERT_GT(kept, size * 3 / 10);
  ASSERT_LT(kept, size);

  send_files_command(*agent_, "send " + customer_id_ + " " + source.string());
  ASSERT_TRUE(customer_->out.wait_count("FILE " + agent_id_ + " ", 1, 30s)) << diagnostics();
  customer_->send_line("receive " + agent_id_ + " " + target.string());
  ASSERT_TRUE(customer_->out.wait_prefix("파일 저장 완료", 300s)) << customer_->err.text() << agent_->err.text();
  const std::string resumed = "receiving from byte " + std::to_string(kept) + " of " + std::to_string(size);
  EXPECT_TRUE(customer_->err.wait_for([&](const std::string& l) { return l.ends_with(resumed); }, 1s))
      << resumed << "\n" << customer_->err.text();
  EXPECT_EQ(file_sha256(target), hash);
  EXPECT_EQ(leftovers(in_dir, "큰 파일.bin"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tir::test
