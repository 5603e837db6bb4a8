// Batch transfers: two records joined by in-memory channels move folder trees both ways, and a
// scripted peer drives each side with hostile lists, out-of-order messages and broken data.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "files/prepare.h"
#include "platform/os_error.h"
#include "support/file_sides.h"
#include "support/temp_dir.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::file_bytes;
using testing::FileSide;
using testing::hex_of;
using testing::Message;
using testing::random_bytes;
using testing::text_message;

namespace fs = std::filesystem;

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Every file and folder below `root` with its content ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    out[rel] = e.is_directory() ? "/" : hex_of(file_bytes(e.path()));
  }
  return out;
}

bool has_leftovers(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(".tmp") || n.ends_with(".part")) return true;
  }
  return false;
}

std::string page(std::string_view id, std::size_t start, const std::string& items, bool last) {
  return R"({"id":")" + std::string(id) + R"(","items":)" + items + R"(,"last":)" + (last ? "true" : "false") +
         R"(,"start":)" + std::to_string(start) + R"(,"type":"batch-list"})";
}

std::string entry(const std::string& path, std::uint64_t size, bool dir = false) {
  return json{{"directory", dir}, {"path", path}, {"size", size}}.dump();
}

std::string item_msg(std::size_t i, const std::string& hash = "") {
  json m = {{"i", i}, {"id", kId}, {"type", "batch-item"}};
  if (!hash.empty()) m["hash"] = hash;
  return m.dump();
}
std::string indexed(std::string_view type, std::size_t i) { return json{{"i", i}, {"id", kId}, {"type", type}}.dump(); }
std::string result_msg(std::size_t i, bool ok) { return json{{"i", i}, {"id", kId}, {"ok", ok}, {"type", "batch-result"}}.dump(); }
std::string go_msg(std::size_t i, std::uint64_t offset) {
  return json{{"i", i}, {"id", kId}, {"offset", offset}, {"type", "batch-go"}}.dump();
}
const std::string kCancelOfId = json{{"id", kId}, {"type", "batch-cancel"}}.dump();

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    a.record.peer_batch = true;
    b.record.peer_batch = true;
  }
  void TearDown() override { files_inject_write_errno(0); }

  // Sends `paths` from `from` to `to`, which accepts into `folder`; everything runs to its end.
  void send_tree(FileSide& from, FileSide& to, std::vector<std::string> paths, const fs::path& folder) {
    ASSERT_TRUE(files_start_send(from.ctx, from.record, std::move(paths)));
    testing::pump_both(from, to);
    ASSERT_TRUE(to.record.in_batch && to.record.in_batch->request)
        << ::testing::PrintToString(from.said_lines()) << ::testing::PrintToString(to.said_lines());
    ASSERT_TRUE(batch_send_accept(to.ctx, to.record, to.out, folder.string(), to.record.in_batch->request));
    testing::pump_both(from, to);
  }

  BlockingPool pool{4};
  tir::testing::TempDir dir;
  FileSide a{pool};
  FileSide b{pool};
};

TEST_F(Batch, FolderTreesBothWaysArriveWhole) {
  const fs::path src = dir.path() / "src" / "보고서 폴더";
  write(src / "a.txt", "alpha");
  write(src / "빈 파일", "");
  write(src / "하위 폴더" / "깊은" / "b c.bin", random_bytes(70000, 3));
  write(src / "big.bin", random_bytes(5 * 1024 * 1024 + 3, 4));  // past the prefetch size
  fs::create_directories(src / "empty" / "inner empty");
  for (int i = 0; i < 40; ++i) write(src / "many" / ("f" + std::to_string(i)), random_bytes(100 + i, 10 + i));
  const std::size_t items = 4 + 1 + 40;

  const fs::path in_b = dir.path() / "in_b";
  fs::create_directories(in_b);
  send_tree(a, b, {src.string()}, in_b);
  EXPECT_TRUE(a.said("BATCH SENT " + std::to_string(items) + " 0")) << ::testing::PrintToString(a.said_lines());
  EXPECT_TRUE(b.said("BATCH RECEIVED " + std::to_string(items) + " 0")) << ::testing::PrintToString(b.said_lines());
  EXPECT_EQ(tree(in_b / "보고서 폴더"), tree(src));
  EXPECT_FALSE(has_leftovers(in_b));
  const std::string done = "묶음 완료 · 성공 " + std::to_string(items) + "개 · 실패 0개";
  EXPECT_EQ(batch_status_text(a.record, Clock::TimePoint{}), done);
  EXPECT_EQ(batch_status_text(b.record, Clock::TimePoint{}), done);
  EXPECT_TRUE(a.record.last_failed.empty());

  // The listing line of the console names every item; an empty folder is marked.
  EXPECT_TRUE(b.said("보고서 폴더/empty/inner empty/   [빈 폴더]"));
  EXPECT_TRUE(b.said("보고서 폴더/빈 파일   (0바이트)"));

  // And back, into a folder that already holds other things.
  const fs::path in_a = dir.path() / "in_a";
  write(in_a / "keep.txt", "keep");
  send_tree(b, a, {(in_b / "보고서 폴더").string(), (dir.path() / "src" / "보고서 폴더" / "a.txt").string()}, in_a);
  EXPECT_TRUE(b.said("BATCH SENT " + std::to_string(items + 1) + " 0"));
  EXPECT_EQ(tree(in_a / "보고서 폴더"), tree(src));
  EXPECT_EQ(file_bytes(in_a / "a.txt"), "alpha");
  EXPECT_EQ(file_bytes(in_a / "keep.txt"), "keep");
  EXPECT_FALSE(has_leftovers(in_a));
}

TEST_F(Batch, ItemsStoredBeforeAreNeverReplacedAndFailedItemsCanBeRetried) {
  const fs::path src = dir.path() / "src" / "F";
  write(src / "a.txt", "new a");
  write(src / "b.txt", "new b");
  write(src / "c.txt", "new c");
  const fs::path in = dir.path() / "in";
  write(in / "F" / "b.txt", "old b");
  send_tree(a, b, {src.string()}, in);
  EXPECT_TRUE(a.said("BATCH SENT 3 1"));
  EXPECT_TRUE(b.said("BATCH RECEIVED 3 1"));
  EXPECT_EQ(file_bytes(in / "F" / "b.txt"), "old b");
  EXPECT_EQ(file_bytes(in / "F" / "c.txt"), "new c");
  EXPECT_EQ(batch_status_text(a.record, Clock::TimePoint{}), "묶음 완료 · 성공 2개 · 실패 1개");
  ASSERT_EQ(a.record.last_failed.size(), 1u);
  EXPECT_EQ(a.record.last_failed[0].path, "F/b.txt");

  // Retry after the old file moved away: only the failed item goes out again.
  fs::remove(in / "F" / "b.txt");
  auto items = a.record.last_failed;
  ASSERT_TRUE(batch_send_list(a.ctx, a.record, a.out, std::move(items)));
  EXPECT_TRUE(a.record.last_failed.empty());
  testing::pump_both(a, b);
  ASSERT_TRUE(b.record.in_batch && b.record.in_batch->request);
  EXPECT_EQ(b.record.in_batch->request->summary, "1개 항목 · 총 5바이트");
  ASSERT_TRUE(batch_send_accept(b.ctx, b.record, b.out, in.string(), nullptr));
  testing::pump_both(a, b);
  EXPECT_EQ(file_bytes(in / "F" / "b.txt"), "new b");
  EXPECT_TRUE(a.said("BATCH SENT 1 0"));
}

TEST_F(Batch, KilledBatchResumesItsItemAndKeepsStoredOnes) {
  const fs::path src = dir.path() / "src" / "F";
  write(src / "a.txt", "first");
  const std::string big = random_bytes(1024 * 1024, 5);
  write(src / "b.bin", big);
  write(src / "c.txt", "third");
  const fs::path in = dir.path() / "in";
  fs::create_directories(in);
  ASSERT_TRUE(files_start_send(a.ctx, a.record, {src.string()}));
  testing::pump_both(a, b);
  ASSERT_TRUE(batch_send_accept(b.ctx, b.record, b.out, in.string(), nullptr));
  // Messages one at a time until the second item is a quarter in.
  for (int i = 0; i < 100000; ++i) {
    const auto* w = b.record.in_batch && b.record.in_batch->writer ? &*b.record.in_batch->writer : nullptr;
    if (w && b.record.in_batch->index == 1 && w->written() >= big.size() / 4) break;
    if (auto m = b.out->pop()) a.handle(*m);
    if (auto m = a.out->pop()) b.handle(*m);
    a.file_step();
    b.file_step();
    if (i % 64 == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(b.record.in_batch && b.record.in_batch->writer);
  const std::uint64_t had = b.record.in_batch->writer->written();
  const auto status = batch_status_text(a.record, Clock::TimePoint{});
  EXPECT_TRUE(status.starts_with("송신 2/3 · F/b.bin ")) << status;
  EXPECT_TRUE(batch_status_text(b.record, Clock::TimePoint{}).starts_with("수신 2/3 · F/b.bin 25% · ")) << batch_status_text(b.record, Clock::TimePoint{});
  // Both processes die: the records go without any orderly end.
  a.record = FileTransfers();
  b.record = FileTransfers();
  (void)a.out->texts();
  (void)b.out->texts();
  a.record.peer_batch = true;
  const auto partial = in / "F" / ("b.bin.tir-" + hex_of(big) + ".part");
  ASSERT_EQ(fs::file_size(partial), had);

  // Sent again: the stored item is not replaced, the partial one resumes where the file ends.
  ASSERT_TRUE(files_start_send(a.ctx, a.record, {src.string()}));
  testing::pump_both(a, b);
  ASSERT_TRUE(batch_send_accept(b.ctx, b.record, b.out, in.string(), nullptr));
  std::vector<std::string> asked;
  for (int i = 0; i < 100000 && (b.record.in_batch || b.working() || a.working()); ++i) {
    if (auto m = b.out->pop()) {
      if (m->text && m->str().find("batch-go") != std::string::npos) asked.push_back(m->str());
      a.handle(*m);
    }
    while (auto m = a.out->pop()) b.handle(*m);
    a.file_step();
    b.file_step();
    std::this_thread::sleep_for(100us);
  }
  testing::pump_both(a, b);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(json::parse(asked[0])["offset"], had);
  EXPECT_EQ(json::parse(asked[1])["offset"], 0);
  EXPECT_TRUE(b.said("BATCH RECEIVED 3 1")) << ::testing::PrintToString(b.said_lines());
  EXPECT_TRUE(a.said("BATCH SENT 3 1"));
  EXPECT_EQ(file_bytes(in / "F" / "b.bin"), big);
  EXPECT_EQ(file_bytes(in / "F" / "a.txt"), "first");
  EXPECT_FALSE(has_leftovers(in));
  ASSERT_EQ(a.record.last_failed.size(), 1u);
  EXPECT_EQ(a.record.last_failed[0].path, "F/a.txt");
}

TEST_F(Batch, ListGoesOutInPagesOfSix) {
  const fs::path src = dir.path() / "F";
  for (int i = 0; i < 13; ++i) write(src / ("f" + std::to_string(100 + i)), "x");
  ASSERT_TRUE(files_start_send(a.ctx, a.record, {src.string()}));
  ASSERT_TRUE(a.step());
  std::vector<std::tuple<std::uint64_t, std::size_t, bool>> pages;
  for (const auto& t : a.out->texts()) {
    const json m = json::parse(t);
    EXPECT_EQ(m["type"], "batch-list");
    EXPECT_EQ(m["id"], a.record.out_batch->id);
    pages.emplace_back(m["start"].get<std::uint64_t>(), m["items"].size(), m["last"].get<bool>());
  }
  using P = std::tuple<std::uint64_t, std::size_t, bool>;
  EXPECT_EQ(pages, (std::vector<P>{P{0, 6, false}, P{6, 6, false}, P{12, 1, true}}));
  EXPECT_EQ(batch_status_text(a.record, Clock::TimePoint{}), "묶음 13개 · 상대방의 수락 대기");
  EXPECT_TRUE(file_transfers_active(a.record));
  EXPECT_FALSE(file_transfers_busy(a.record));
  EXPECT_EQ(files_start_send(a.ctx, a.record, {src.string()}).error().text(), "다른 전송이 진행 중입니다.");
}

// ---- the sending side against a scripted receiver ----

class BatchSender : public Batch {
 protected:
  // `a` offers the folder F (items F/a.bin of 10 bytes, F/e as an empty folder); the batch id is
  // replaced by kId so the script can address it.
  void SetUp() override {
    Batch::SetUp();
    write(dir.path() / "F" / "a.bin", "0123456789");
    fs::create_directories(dir.path() / "F" / "e");
    ASSERT_TRUE(files_start_send(a.ctx, a.record, {(dir.path() / "F").string()}));
    ASSERT_TRUE(a.step());
    (void)a.out->texts();
    a.record.out_batch->id = std::string(kId);
  }
  // Delivers the script's messages as the session would, then waits for the sender's jobs and
  // data task; returns what the sender sent (binary messages as "<n bytes>").
  std::vector<std::string> run(const std::vector<std::string>& script) {
    for (const auto& m : script) {
      a.handle(text_message(m));
      settle();
    }
    std::vector<std::string> out;
    while (auto m = a.out->pop()) out.push_back(m->text ? m->str() : "<" + std::to_string(m->bytes.size()) + " bytes>");
    return out;
  }
  void settle() {
    for (int i = 0; i < 2000 && a.working(); ++i) {
      a.file_step();
      std::this_thread::sleep_for(1ms);
    }
  }
  const std::string hash = hex_of("0123456789");
  const std::string accept = json{{"id", kId}, {"type", "batch-accept"}}.dump();
};

struct SenderCase {
  std::string_view name;
  std::vector<std::string> script;  // after batch-accept
  std::vector<std::string> sent;    // after the item offer
  std::string error;                // the session's line, if any
};

class BatchSenderTable : public BatchSender, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(BatchSenderTable, AnswersOrIgnores) {
  const auto& c = GetParam();
  auto first = run({accept});
  ASSERT_EQ(first, (std::vector<std::string>{json{{"hash", hash}, {"i", 0}, {"id", kId}, {"type", "batch-item"}}.dump()}));
  EXPECT_EQ(run(c.script), c.sent);
  if (!c.error.empty()) {
    EXPECT_TRUE(a.said("err: 파일: " + c.error)) << ::testing::PrintToString(a.said_lines());
  }
}

const std::string kFinish0 = indexed("batch-finish", 0);
const std::string kItem1 = json{{"i", 1}, {"id", kId}, {"type", "batch-item"}}.dump();

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchSenderTable,
    ::testing::Values(
        SenderCase{"WholeItem", {go_msg(0, 0)}, {"<10 bytes>", kFinish0}, ""},
        SenderCase{"ResumeAtTheEnd", {go_msg(0, 10)}, {kFinish0}, ""},
        SenderCase{"ResumeInside", {go_msg(0, 4)}, {"<6 bytes>", kFinish0}, ""},
        SenderCase{"OffsetPastTheSize", {go_msg(0, 11)}, {kCancelOfId}, "이어받기 위치 오류"},
        SenderCase{"OffsetNegative",
                   {R"({"i":0,"id":")" + std::string(kId) + R"(","offset":-1,"type":"batch-go"})"},
                   {kCancelOfId},
                   "이어받기 위치 오류"},
        SenderCase{"OffsetMissing", {indexed("batch-go", 0)}, {kCancelOfId}, "이어받기 위치 오류"},
        SenderCase{"GoForAnotherItem", {go_msg(1, 0)}, {}, ""},
        SenderCase{"SecondGo", {go_msg(0, 0), go_msg(0, 0)}, {"<10 bytes>", kFinish0}, ""},
        SenderCase{"UppercaseId",
                   {R"({"i":0,"id":"0123456789ABCDEF0123456789ABCDEF","offset":0,"type":"batch-go"})"},
                   {},
                   ""},
        SenderCase{"ShortId", {R"({"i":0,"id":"0123456789abcdef0123456789abcde","offset":0,"type":"batch-go"})"}, {}, ""},
        SenderCase{"ResultForAnotherItem", {result_msg(1, true)}, {}, ""},
        SenderCase{"ResultFailsTheItem", {result_msg(0, false), result_msg(1, true)}, {kItem1}, ""},
        SenderCase{"OkAsText",
                   {R"({"i":0,"id":")" + std::string(kId) + R"(","ok":"true","type":"batch-result"})", result_msg(1, true)},
                   {kItem1},
                   ""},
        SenderCase{"ResultsInOrder", {go_msg(0, 0), result_msg(0, true), result_msg(1, true)},
                   {"<10 bytes>", kFinish0, kItem1}, ""},
        SenderCase{"PeerCancels", {kCancelOfId, go_msg(0, 0)}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the receiving side against a scripted sender ----

class BatchReceiver : public Batch {
 public:
  void SetUp() override {
    Batch::SetUp();
    folder = dir.path() / "save";
    outside = dir.path() / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    write(outside / "victim.txt", "untouched");
  }
  // Delivers as the session does; jobs are waited for and taken up by the file step.
  void send(const Message& m) {
    b.handle(m);
    for (int i = 0; i < 2000 && b.working(); ++i) {
      b.file_step();
      std::this_thread::sleep_for(1ms);
    }
  }
  void send(const std::string& t) { send(text_message(t)); }
  void bytes(const std::string& data) {
    send(Message{false, std::vector<unsigned char>(data.begin(), data.end())});
  }
  void list(const std::string& items) {
    send(page(kId, 0, items, true));
  }
  Status accept() { return batch_send_accept(b.ctx, b.record, b.out, folder.string(), nullptr); }
  std::vector<std::string> sent() { return b.out->texts(); }
  void expect_outside_untouched() {
    EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"victim.txt", hex_of("untouched")}}));
  }

  fs::path folder;
  fs::path outside;
};

struct ListCase {
  std::string_view name;
  std::vector<std::string> pages;  // batch-list texts
  std::string error;               // the dispatcher's error
};

class BatchListTable : public BatchReceiver, public ::testing::WithParamInterface<ListCase> {};

TEST_P(BatchListTable, RefusesTheList) {
  const auto& c = GetParam();
  for (const auto& p : c.pages) send(p);
  EXPECT_TRUE(b.said("err: 파일: " + c.error)) << ::testing::PrintToString(b.said_lines());
  // The session's cancel told the sender and nothing was asked or written.
  const auto out = sent();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), kCancelOfId);
  EXPECT_FALSE(b.record.in_batch);
  EXPECT_TRUE(fs::is_empty(folder));
}

std::string one(const std::string& path, std::uint64_t size = 1, bool dir = false) {
  return "[" + entry(path, size, dir) + "]";
}
std::string bad_name(std::string_view n) { return "사용할 수 없는 파일 이름입니다. " + std::string(n); }
std::string many_components(int n) {
  std::string p = "a";
  for (int i = 1; i < n; ++i) p += "/a";
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchListTable,
    ::testing::Values(
        ListCase{"DotDot", {page(kId, 0, one(".."), true)}, bad_name("..")},
        ListCase{"DotDotInside", {page(kId, 0, one("a/../../x"), true)}, bad_name("..")},
        ListCase{"Absolute", {page(kId, 0, one("/etc/x"), true)}, bad_name("")},
        ListCase{"Backslash", {page(kId, 0, one("a\\b"), true)}, bad_name("a\\b")},
        ListCase{"DriveColon", {page(kId, 0, one("C:x"), true)}, bad_name("C:x")},
        ListCase{"Nul", {page(kId, 0, R"([{"directory":false,"path":"a\u0000b","size":1}])", true)},
                 bad_name(std::string("a\0b", 3))},
        ListCase{"DeviceName", {page(kId, 0, one("CON"), true)}, bad_name("CON")},
        ListCase{"DeviceWithExtension", {page(kId, 0, one("dir/lpt1.txt"), true)}, bad_name("lpt1.txt")},
        ListCase{"PartialFileName", {page(kId, 0, one("x.tir-0.part"), true)}, bad_name("x.tir-0.part")},
        ListCase{"SixtyFiveComponents", {page(kId, 0, one(many_components(65)), true)}, "경로가 너무 깁니다."},
        ListCase{"CaseOnlyDifference",
                 {page(kId, 0, "[" + entry("Docs/a.txt", 1) + "," + entry("docs/A.TXT", 1) + "]", true)},
                 "중복된 저장 경로입니다. docs/A.TXT"},
        ListCase{"FileIsAnItemsParent",
                 {page(kId, 0, "[" + entry("notes", 1) + "," + entry("notes/x.txt", 1) + "]", true)},
                 "파일과 폴더의 이름이 겹칩니다. NOTES/X.TXT"},
        ListCase{"FileOver256MiB", {page(kId, 0, one("big", 268435457), true)}, "파일당 최대 256 MiB입니다. big"},
        ListCase{"FolderWithSize", {page(kId, 0, one("d", 1, true), true)}, "파일당 최대 256 MiB입니다. d"},
        ListCase{"FirstPageStartsLate", {page(kId, 6, one("a"), false)}, "파일 목록 순서 또는 개수 오류"},
        ListCase{"PageRepeated", {page(kId, 0, one("a"), false), page(kId, 0, one("b"), true)}, "파일 목록 순서 또는 개수 오류"},
        ListCase{"EmptyPage", {page(kId, 0, "[]", true)}, "파일 목록 순서 또는 개수 오류"},
        ListCase{"StartNotANumber",
                 {R"({"id":")" + std::string(kId) + R"(","items":[],"last":true,"start":"0","type":"batch-list"})"},
                 "파일 목록 순서 또는 개수 오류"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchReceiver, ListLimitsCountOverAllPages) {
  // 4,096 items pass; one more does not.
  std::size_t start = 0;
  for (; start + 6 <= 4092; start += 6) {
    std::string items = "[";
    for (int k = 0; k < 6; ++k) items += (k ? "," : "") + entry("f" + std::to_string(start + k), 0);
    send(page(kId, start, items + "]", false));
  }
  EXPECT_TRUE(b.said_lines().empty());
  send(page(kId, start, "[" + entry("x1", 0) + "," + entry("x2", 0) + "," + entry("x3", 0) + "," + entry("x4", 0) + "," +
                            entry("x5", 0) + "]", true));
  EXPECT_TRUE(b.said("err: 파일: 파일 목록 순서 또는 개수 오류"));

  // Path bytes are summed over the pages received so far.
  const std::string long_name(990, 'p');
  std::size_t pages = 0;
  for (; pages < 200 && !b.said("err: 파일: 파일 목록이 너무 큽니다."); ++pages) {
    std::string items = "[";
    for (std::size_t k = 0; k < 6; ++k) items += (k ? "," : "") + entry(long_name + std::to_string(pages * 6 + k), 0);
    send(page(kId, pages * 6, items + "]", false));
  }
  // Each page is small; the sum passes 1,048,576 path bytes on page 177.
  EXPECT_EQ(pages, 177u);
}

TEST_F(BatchReceiver, ListOfExactly4096IsAskedFor) {
  for (std::size_t start = 0; start < 4096; start += 6) {
    const std::size_t n = std::min<std::size_t>(6, 4096 - start);
    std::string items = "[";
    for (std::size_t k = 0; k < n; ++k) items += (k ? "," : "") + entry("f" + std::to_string(start + k), 1);
    send(page(kId, start, items + "]", start + n == 4096));
  }
  ASSERT_TRUE(b.record.in_batch && b.record.in_batch->request);
  EXPECT_EQ(b.record.in_batch->request->summary, "4096개 항목 · 총 4096바이트");
  EXPECT_TRUE(b.said("BATCH peer 4096 4096"));
  EXPECT_EQ(batch_status_text(b.record, Clock::TimePoint{}), "받을 묶음 · 4096개 항목 · 총 4096바이트");
}

TEST_F(BatchReceiver, OtherListsAreRefusedWhileOneIsOpen) {
  const std::string other = "ffffffffffffffffffffffffffffffff";
  send(page(kId, 0, one("a"), false));
  EXPECT_EQ(batch_status_text(b.record, Clock::TimePoint{}), "파일 목록을 받고 있습니다.");
  send(page(other, 0, one("b"), true));
  EXPECT_EQ(sent(), (std::vector<std::string>{json{{"id", other}, {"type", "batch-cancel"}}.dump()}));
  send(page(kId, 1, one("c"), true));
  ASSERT_TRUE(b.record.in_batch && b.record.in_batch->request);
  // The same id after the last page ends the sender's batch.
  send(page(kId, 2, one("d"), true));
  EXPECT_EQ(sent(), (std::vector<std::string>{kCancelOfId}));
  // A single-file offer meanwhile is refused.
  send(R"({"name":"x","size":1,"type":"offer"})");
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"type":"cancel"})"}));
}

TEST_F(BatchReceiver, AcceptanceNeedsThePublishedListAndAPlainFolder) {
  EXPECT_EQ(accept().error().text(), "묶음 요청이 종료되었습니다.");
  list(one("a"));
  const auto shown = b.record.in_batch->request;
  auto other = std::make_shared<BatchOffer>(*shown);
  EXPECT_EQ(batch_send_accept(b.ctx, b.record, b.out, folder.string(), other).error().text(),
            "묶음 요청이 변경되었습니다. 목록을 다시 확인하세요.");
  fs::create_symlink(outside, dir.path() / "link");
  EXPECT_EQ(batch_send_accept(b.ctx, b.record, b.out, (dir.path() / "link").string(), shown).error().text(),
            "일반 저장 폴더를 선택하세요.");
  EXPECT_EQ(batch_send_accept(b.ctx, b.record, b.out, (outside / "victim.txt").string(), shown).error().text(),
            "일반 저장 폴더를 선택하세요.");
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(batch_send_accept(b.ctx, b.record, b.out, folder.string(), shown));
  EXPECT_EQ(sent(), (std::vector<std::string>{json{{"id", kId}, {"type", "batch-accept"}}.dump()}));
  EXPECT_TRUE(file_transfers_busy(b.record));
}

struct ItemCase {
  std::string_view name;
  std::string items;  // the list
  std::function<void(const fs::path& folder, const fs::path& outside)> before;
  std::function<void(class BatchReceiver&)> script;  // after acceptance
  std::vector<std::string> sent;                     // the receiver's answers
  std::string err;                                   // its standard-error line, if any
};

class BatchItemTable : public BatchReceiver, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(BatchItemTable, ReceiverAnswers) {
  const auto& c = GetParam();
  if (c.before) c.before(folder, outside);
  const auto before = tree(folder);
  list(c.items);
  ASSERT_TRUE(accept()) << ::testing::PrintToString(b.said_lines());
  (void)sent();
  c.script(*this);
  EXPECT_EQ(sent(), c.sent);
  if (!c.err.empty()) {
    EXPECT_TRUE(b.said("err: " + c.err)) << ::testing::PrintToString(b.said_lines());
  }
  for (const auto& l : b.said_lines()) EXPECT_FALSE(l.starts_with("err: 파일: ")) << l;
  // Files that were there stay as they were.
  const auto after = tree(folder);
  for (const auto& [k, v] : before) {
    auto it = after.find(k);
    ASSERT_NE(it, after.end()) << k;
    EXPECT_EQ(it->second, v) << k;
  }
  expect_outside_untouched();
}

const std::string kData = "0123456789";
const std::string kDataHash = hex_of(kData);
std::string go0(std::uint64_t offset = 0) { return go_msg(0, offset); }

void item0(BatchReceiver& r) { r.send(item_msg(0, kDataHash)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchItemTable,
    ::testing::Values(
        ItemCase{"WholeFile", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   item0(r);
                   r.bytes(kData);
                   r.send(indexed("batch-finish", 0));
                 },
                 {go0(), result_msg(0, true)}, ""},
        ItemCase{"UppercaseHash", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   std::string up = kDataHash;
                   for (auto& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                   r.send(item_msg(0, up));
                   r.bytes(kData);
                   r.send(indexed("batch-finish", 0));
                 },
                 {go0(), result_msg(0, true)}, ""},
        ItemCase{"WrongHash", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   r.send(item_msg(0, hex_of("other")));
                   r.bytes(kData);
                   r.send(indexed("batch-finish", 0));
                 },
                 {go0(), result_msg(0, false)}, "묶음 항목 실패 · a · 파일 내용 검증에 실패했습니다. 다시 전송하세요."},
        ItemCase{"ShortHashIsNoHash", one("a", 10), nullptr,
                 [](BatchReceiver& r) { r.send(item_msg(0, kDataHash.substr(1))); },
                 {result_msg(0, false)}, ""},
        ItemCase{"ChunksPastTheSize", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   item0(r);
                   r.bytes(kData);
                   r.bytes("x");
                   r.send(indexed("batch-finish", 0));
                 },
                 {go0(), result_msg(0, false)}, "묶음 항목 실패 · a · 전송 크기 오류"},
        ItemCase{"EarlyFinish", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   item0(r);
                   r.bytes("01234");
                   r.send(indexed("batch-finish", 0));
                 },
                 {go0(), result_msg(0, false)}, "묶음 항목 실패 · a · 파일이 완전하지 않습니다."},
        ItemCase{"DiskFull", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   item0(r);
                   files_inject_write_errno(ENOSPC);
                   r.bytes(kData);
                   files_inject_write_errno(0);
                   r.send(indexed("batch-finish", 0));
                 },
                 {go0(), result_msg(0, false)}, "묶음 항목 실패 · a · " + os_error_text(ENOSPC)},
        ItemCase{"SenderCannotRead", one("a", 10), nullptr,
                 [](BatchReceiver& r) { r.send(indexed("batch-error", 0)); },
                 {result_msg(0, false)}, "묶음 항목 실패 · a · 원본을 읽을 수 없습니다."},
        ItemCase{"NameTakenByAFile", one("F/a", 10),
                 [](const fs::path& f, const fs::path&) { write(f / "F" / "a", "mine"); },
                 [](BatchReceiver& r) { item0(r); }, {result_msg(0, false)}, ""},
        ItemCase{"NameTakenByALink", one("a", 10),
                 [](const fs::path& f, const fs::path& o) { fs::create_symlink(o / "new", f / "a"); },
                 [](BatchReceiver& r) { item0(r); }, {result_msg(0, false)}, ""},
        ItemCase{"FolderIsAFile", one("F/a", 10),
                 [](const fs::path& f, const fs::path&) { write(f / "F", "mine"); },
                 [](BatchReceiver& r) { item0(r); }, {result_msg(0, false)}, ""},
        ItemCase{"FolderIsALinkOutside", one("F/a", 10),
                 [](const fs::path& f, const fs::path& o) { fs::create_directory_symlink(o, f / "F"); },
                 [](BatchReceiver& r) { item0(r); }, {result_msg(0, false)}, ""},
        ItemCase{"NameOf300Bytes", one(std::string(300, 'n'), 10), nullptr, [](BatchReceiver& r) { item0(r); },
                 {result_msg(0, false)}, ""},
        ItemCase{"FileWithoutHash", one("a", 10), nullptr,
                 [](BatchReceiver& r) { r.send(item_msg(0)); }, {result_msg(0, false)}, ""},
        ItemCase{"EmptyFolder", one("d/e", 0, true), nullptr,
                 [](BatchReceiver& r) { r.send(item_msg(0)); }, {result_msg(0, true)}, ""},
        ItemCase{"WrongId", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   r.send(
                       R"({"hash":")" + kDataHash + R"(","i":0,"id":"ffffffffffffffffffffffffffffffff","type":"batch-item"})");
                 },
                 {}, ""},
        ItemCase{"WrongItem", "[" + entry("a", 10) + "," + entry("b", 10) + "]", nullptr,
                 [](BatchReceiver& r) { r.send(item_msg(1, kDataHash)); }, {}, ""},
        ItemCase{"FinishWithoutItem", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   r.bytes(kData);
                   r.send(indexed("batch-finish", 0));
                 },
                 {}, ""},
        ItemCase{"SecondItemWhileReceiving", one("a", 10), nullptr,
                 [](BatchReceiver& r) {
                   item0(r);
                   item0(r);
                 },
                 {go0()}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchReceiver, LinkPlantedMidBatchIsNotFollowed) {
  list("[" + entry("d/a", 10) + "," + entry("d/sub/b", 10) + "]");
  ASSERT_TRUE(accept());
  send(item_msg(0, kDataHash));
  bytes(kData);
  send(indexed("batch-finish", 0));
  // Between the items, the next item's folder becomes a link to a folder outside.
  fs::create_directory_symlink(outside, folder / "d" / "sub");
  send(item_msg(1, kDataHash));
  bytes(kData);
  send(indexed("batch-finish", 1));
  EXPECT_EQ(file_bytes(folder / "d" / "a"), kData);
  expect_outside_untouched();
  EXPECT_TRUE(b.said("BATCH RECEIVED 2 1"));
}

TEST_F(BatchReceiver, CancelDeletesTheCurrentPartialFileAndKeepsStoredItems) {
  list("[" + entry("a", 10) + "," + entry("b", 10) + "]");
  ASSERT_TRUE(accept());
  send(item_msg(0, kDataHash));
  bytes(kData);
  send(indexed("batch-finish", 0));
  send(item_msg(1, kDataHash));
  bytes("01234");
  EXPECT_TRUE(batch_status_text(b.record, Clock::TimePoint{}).starts_with("수신 2/2 · b 50% · "))
      << batch_status_text(b.record, Clock::TimePoint{});
  send(kCancelOfId);
  EXPECT_TRUE(b.said("BATCH CANCELED"));
  EXPECT_EQ(batch_status_text(b.record, Clock::TimePoint{}), "묶음 전송이 거절되거나 취소되었습니다.");
  EXPECT_EQ(tree(folder), (std::map<std::string, std::string>{{"a", kDataHash}}));
  EXPECT_FALSE(file_transfers_active(b.record));
}

TEST_F(BatchReceiver, DroppedRecordKeepsThePartialFileForAResume) {
  list(one("a", 10));
  ASSERT_TRUE(accept());
  send(item_msg(0, kDataHash));
  bytes("0123");
  b.record = FileTransfers();  // the participant is gone
  const auto partial = folder / ("a.tir-" + kDataHash + ".part");
  ASSERT_EQ(file_bytes(partial), "0123");
  // A new batch for the same item resumes from the partial file.
  list(one("a", 10));
  ASSERT_TRUE(accept());
  (void)sent();
  send(item_msg(0, kDataHash));
  EXPECT_EQ(sent(), (std::vector<std::string>{go_msg(0, 4)}));
  bytes("456789");
  send(indexed("batch-finish", 0));
  EXPECT_EQ(file_bytes(folder / "a"), kData);
  EXPECT_FALSE(fs::exists(partial));
}

// ---- send-list preparation ----

TEST_F(Batch, SendListPreparation) {
  const fs::path F = dir.path() / "F";
  fs::create_directories(F / "x");
  write(F / "y.txt", "y");
  write(F / "a.b", "1");
  write(F / "a" / "b", "2");
  write(F / "B.txt", "3");
  const std::atomic<bool> no{false};
  auto r = files_job_prepare_send({F.string() + "/"}, std::nullopt, true, no);
  ASSERT_TRUE(r) << r.error().text();
  auto& items = std::get<PreparedBatch>(*r).items;
  std::vector<std::string> paths;
  for (const auto& i : items) paths.push_back(i.path + (i.directory ? "/" : ""));
  EXPECT_EQ(paths, (std::vector<std::string>{"F/B.txt", "F/a.b", "F/a/b", "F/x/", "F/y.txt"}));

  struct Case {
    std::string name;
    std::vector<std::string> paths;
    bool peer_batch;
    std::string error;
  };
  write(dir.path() / "other" / "y.txt", "y");
  fs::create_directories(dir.path() / "L");
  fs::create_symlink(F / "y.txt", dir.path() / "L" / "link");
  fs::create_directories(dir.path() / "P");
  ASSERT_EQ(::mkfifo((dir.path() / "P" / "pipe").c_str(), 0600), 0);
  write(dir.path() / "bad:name", "1");
  const std::vector<Case> cases = {
      {"NoBatchPeer", {F.string()}, false, "상대방 앱을 묶음 전송 지원 버전으로 업데이트하세요."},
      {"SameNameTwice", {(F / "y.txt").string(), (dir.path() / "other" / "y.txt").string()}, true,
       "중복된 저장 경로입니다. y.txt"},
      {"LinkInside", {(dir.path() / "L").string()}, true, "연결된 파일이나 폴더는 묶음에 포함할 수 없습니다. L/link"},
      {"PipeInside", {(dir.path() / "P").string()}, true, "일반 파일만 보낼 수 있으며 파일당 최대 256 MiB입니다. P/pipe"},
      {"LinkAlone", {(dir.path() / "L" / "link").string()}, true, "일반 파일만 보낼 수 있으며 파일당 최대 256 MiB입니다."},
      {"WindowsName", {(dir.path() / "bad:name").string(), (F / "y.txt").string()}, true,
       "사용할 수 없는 파일 이름입니다. bad:name"},
      {"Missing", {(dir.path() / "none").string()}, true, "none 정보를 읽을 수 없습니다."},
      {"Root", {"/"}, true, "보낼 파일 또는 폴더를 선택하세요."},
      {"Nothing", {}, true, "묶음 항목 수를 확인하세요 (최대 4096개)."},
  };
  for (const auto& c : cases) {
    auto got = files_job_prepare_send(c.paths, std::nullopt, c.peer_batch, no);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
  }
  // One regular file goes out on its own; with a clipboard reference it is a batch of one.
  auto single = files_job_prepare_send({(F / "y.txt").string()}, std::nullopt, true, no);
  ASSERT_TRUE(single && std::holds_alternative<PreparedSingle>(*single));
  auto clip = files_job_prepare_send({(F / "y.txt").string()}, json{{"lease", "x"}}, false, no);
  ASSERT_TRUE(clip && std::holds_alternative<PreparedBatch>(*clip));
  EXPECT_EQ(std::get<PreparedBatch>(*clip).items.size(), 1u);
}

TEST_F(Batch, WalkStopsAt4096Items) {
  const fs::path F = dir.path() / "F";
  fs::create_directories(F);
  for (int i = 0; i < 4097; ++i) std::ofstream(F / std::to_string(i));
  std::vector<SourceEntry> items;
  std::size_t total = 0;
  EXPECT_EQ(batch_walk_folder("F", F.string(), items, total).error().text(), "묶음이 너무 큽니다. 나누어 보내세요.");
  EXPECT_EQ(items.size(), 4096u);
}

TEST(DropList, CountsPathsAndUnits) {
  EXPECT_EQ(files_read_drop_list({}).error().text(), "선택한 항목을 나누어 보내세요.");
  EXPECT_EQ(files_read_drop_list(std::vector<std::string>(4097, "/a")).error().text(), "선택한 항목을 나누어 보내세요.");
  EXPECT_TRUE(files_read_drop_list(std::vector<std::string>(4096, "/a")));
  EXPECT_EQ(files_read_drop_list({"/a", ""}).error().text(), "선택한 경로를 읽을 수 없습니다.");
  // Units are UTF-16 units: a character outside the BMP takes two.
  EXPECT_TRUE(files_read_drop_list({std::string(32767, 'a')}));
  EXPECT_FALSE(files_read_drop_list({std::string(32768, 'a')}));
  std::string astral;
  for (int i = 0; i < 16384; ++i) astral += "\xF0\x9F\x98\x80";  // 32,768 units
  EXPECT_FALSE(files_read_drop_list({astral}));
  std::string hangul;
  for (int i = 0; i < 32767; ++i) hangul += "가";
  EXPECT_TRUE(files_read_drop_list({hangul}));
}

// ---- item hashing on the sending side ----

TEST_F(Batch, SendingItemIsStillThePlainFileThatWasListed) {
  const fs::path F = dir.path() / "F";
  write(F / "sub" / "x.txt", "12345");
  const std::atomic<bool> no{false};
  SourceEntry e{(F / "sub" / "x.txt").string(), 5, "F/sub/x.txt", false};
  auto ok = files_job_hash_batch_item(e, no);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->sha256, hex_of("12345"));
  SourceEntry grown = e;
  grown.size = 4;
  EXPECT_EQ(files_job_hash_batch_item(grown, no).error().text(), "원본 파일이 변경되었습니다.");
  // The folder replaced by a link after the list was built.
  write(dir.path() / "elsewhere" / "x.txt", "12345");
  fs::rename(F / "sub", dir.path() / "old");
  fs::create_directory_symlink(dir.path() / "elsewhere", F / "sub");
  EXPECT_EQ(files_job_hash_batch_item(e, no).error().text(), "일반 폴더를 선택하세요.");
  const std::atomic<bool> yes{true};
  SourceEntry top{(dir.path() / "old" / "x.txt").string(), 5, "x.txt", false};
  EXPECT_EQ(files_job_hash_batch_item(top, yes).error().text(), "파일 준비 취소");
}

}  // namespace
}  // namespace tir
