// The file clipboard over a scripted transfer record and a fake clipboard: the lease as the
// agent PC follows it, the messages of "clipboard-files-v1", the checks that bind a paste to the
// file manager's folder, the forwarding of batch messages, publication as virtual files, and the
// pieces below them (entry lists, the virtual-file source, file lists, the file-manager fake).
#include <sys/stat.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "call_control/control_fixture.h"
#include "clipboard/clipboard_services.h"
#include "clipboard/file_clipboard.h"
#include "platform/file_manager.h"
#include "support/temp_dir.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;
using tir::testing::FakeClipboard;

const std::string kLease = "0123456789abcdef0123456789abcdef";
const std::string kBatch = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// The file clipboard's transfer record, scripted: it records what it was asked and publishes a
// list when told to.
class FakeRecord final : public ClipboardTransferRecord {
 public:
  bool is_active = false;
  bool is_busy = false;
  std::optional<std::vector<ClipboardBatchItem>> published;
  // The next forwarded message completes this list.
  std::optional<std::vector<ClipboardBatchItem>> publish_next;
  std::optional<Error> accept_error;
  std::vector<std::string> calls;
  std::vector<nlohmann::json> references;
  std::vector<std::vector<std::string>> sent_paths;

  void reset(bool drop_partial) override {
    calls.push_back(drop_partial ? "reset drop" : "reset");
    is_active = is_busy = false;
    published.reset();
  }
  bool active() const override { return is_active; }
  bool busy() const override { return is_busy; }
  bool waiting_for_acceptance() const override { return is_active && !is_busy; }
  Status start_send(std::vector<std::string> paths, nlohmann::json reference) override {
    calls.push_back("send");
    sent_paths.push_back(std::move(paths));
    references.push_back(std::move(reference));
    is_active = true;
    return {};
  }
  Status handle_message(std::string_view, const std::shared_ptr<MessageChannel>&, bool text,
                        std::span<const unsigned char> data) override {
    calls.push_back(text ? "forward " + std::string(msg_type(J(std::string(data.begin(), data.end())))) : "forward binary");
    if (publish_next) {
      published = std::exchange(publish_next, std::nullopt);
      is_active = true;
    }
    return {};
  }
  bool has_prepared() const override { return false; }
  Status handle_prepared(const std::shared_ptr<MessageChannel>&) override { return {}; }
  Status cancel(const std::shared_ptr<MessageChannel>&) override {
    calls.push_back("cancel");
    return {};
  }
  std::optional<std::vector<ClipboardBatchItem>> published_request() const override { return published; }
  Status accept(const std::shared_ptr<MessageChannel>&, std::string folder) override {
    calls.push_back("accept " + folder);
    if (accept_error) return std::unexpected(*accept_error);
    published.reset();
    return {};
  }
  std::string status_text() const override { return {}; }
  void set_paused(bool) override {}
  void extend_interactive_window(Clock::Duration) override {}
};

class FileClipboardTest : public ControlFixture {
 protected:
  FileClipboardTest() {
    auto rec = std::make_unique<FakeRecord>();
    record = rec.get();
    FileClipboardParts parts;
    parts.record = std::move(rec);
    parts.check_paths = [this](const std::vector<std::string>& paths) -> Result<std::vector<std::string>> {
      checked.push_back(paths);
      return paths;
    };
    parts.query = [this](FileManagerMode mode) -> Result<std::vector<std::string>> {
      if (on_query) on_query();
      if (query_error) return fail(*query_error);
      if (mode == FileManagerMode::Folder) return std::vector<std::string>{"/srv/받기"};
      return selection;
    };
    FileServicesContext ctx;
    ctx.clock = &clock;
    services = make_clipboard_services(ctx, clipboard, std::move(parts));
    auto plain = std::make_shared<FileServices>();
    plain->set_clipboard(services);
    call.control.files = plain;
    call.env.platform.clipboard = clipboard;
  }

  // The customer PC with agent A1 holding the lease, frames 100 to 200 sent to it and a file
  // manager in front.
  void customer() {
    host({"A1", "A2"});
    add_clip_channel("A1");
    add_clip_channel("A2");
    call.control.file_clipboard.holder = "A1";
    call.control.file_clipboard.lease = kLease;
    frames("A1", 100, 200);
    clipboard->file_manager = 77;
  }
  // The agent PC holding the lease granted by C1.
  void agent_with_lease() {
    agent("C1");
    add_clip_channel("C1");
    ASSERT_TRUE(message("C1", R"({"type":"clip-access","lease":")" + kLease + R"("})"));
    ASSERT_EQ(call.control.file_clipboard.holder, std::optional<std::string>("C1"));
    record->calls.clear();
  }

  Status message(const std::string& peer, std::string_view text) {
    std::vector<unsigned char> bytes(text.begin(), text.end());
    return services->handle_clipboard_message(call, peer, true, bytes);
  }
  Status binary(const std::string& peer) {
    std::vector<unsigned char> bytes = {1, 2, 3};
    return services->handle_clipboard_message(call, peer, false, bytes);
  }
  static std::string first_page(std::string_view reference, std::string id = kBatch) {
    return R"({"clipboard":)" + std::string(reference) + R"(,"id":")" + id +
           R"(","items":[],"start":0,"total":1,"type":"batch-list"})";
  }
  static std::string reference(std::string_view frame, std::string_view target, std::string lease = kLease) {
    return R"({"frame":)" + std::string(frame) + R"(,"lease":")" + lease + R"(","target":)" + std::string(target) + "}";
  }
  std::string bind_target(const std::string& target = kBatch) {
    EXPECT_TRUE(message("A1", R"({"frame":150,"lease":")" + kLease + R"(","target":")" + target + R"(","type":"clip-target"})"));
    return target;
  }

  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  FakeRecord* record = nullptr;
  std::shared_ptr<ClipboardServices> services;
  std::vector<std::vector<std::string>> checked;
  std::vector<std::string> selection = {"/home/u/보고서.txt"};
  std::optional<std::string> query_error;
  std::function<void()> on_query;
};

const std::string kClipError = R"({"type":"clip-error"})";
std::string batch_cancel(const std::string& id) { return R"({"id":")" + id + R"(","type":"batch-cancel"})"; }

TEST_F(FileClipboardTest, AgentFollowsTheLeaseItIsGrantedOrRefused) {
  struct Row {
    const char* name;
    std::string lease;  // the JSON value
    std::optional<std::string> kept;
  };
  const std::vector<Row> rows = {
      {"lower-case lease", "\"" + kLease + "\"", kLease},
      {"upper-case lease is kept as sent", "\"0123456789ABCDEF0123456789ABCDEF\"", "0123456789ABCDEF0123456789ABCDEF"},
      {"withdrawal", "null", std::nullopt},
      {"31 digits", "\"" + kLease.substr(1) + "\"", std::nullopt},
      {"33 digits", "\"" + kLease + "0\"", std::nullopt},
      {"not hexadecimal", "\"" + kLease.substr(1) + "g\"", std::nullopt},
      {"a number", "12", std::nullopt},
  };
  agent("C1");
  add_clip_channel("C1");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(message("C1", R"({"type":"clip-access","lease":"ffffffffffffffffffffffffffffffff"})"));
    record->calls.clear();
    ASSERT_TRUE(message("C1", R"({"type":"clip-access","lease":)" + row.lease + "}"));
    const auto& fc = call.control.file_clipboard;
    if (row.kept) {
      EXPECT_EQ(fc.holder, std::optional<std::string>("C1"));
      EXPECT_EQ(fc.lease, *row.kept);
    } else {
      EXPECT_EQ(fc.holder, std::nullopt);
      EXPECT_EQ(fc.lease, "");
    }
    // The old grant ends (the record is rebuilt), and a new one starts it over again.
    EXPECT_EQ(record->calls, std::vector<std::string>(row.kept ? 2 : 1, "reset"));
  }
}

TEST_F(FileClipboardTest, RepeatedLeaseChangesNothingAndStrangersAreIgnored) {
  agent_with_lease();
  record->is_active = true;
  ASSERT_TRUE(message("C1", R"({"type":"clip-access","lease":")" + kLease + R"("})"));
  EXPECT_TRUE(record->calls.empty()) << "a running clipboard transfer continues";
  EXPECT_TRUE(record->is_active);
  // A peer that is no participant cannot touch the lease.
  ASSERT_TRUE(message("X9", R"({"type":"clip-access","lease":null})"));
  EXPECT_EQ(call.control.file_clipboard.holder, std::optional<std::string>("C1"));
}

TEST_F(FileClipboardTest, HelloRepeatsTheLeaseOnlyOnTheCustomerPcAndOnlyToTheHolder) {
  customer();
  ASSERT_TRUE(message("A2", R"({"type":"clip-hello"})"));
  EXPECT_TRUE(take_clip("A2").empty());
  ASSERT_TRUE(message("A1", R"({"type":"clip-hello"})"));
  EXPECT_EQ(take_clip("A1"), std::vector<std::string>{R"({"lease":")" + kLease + R"(","type":"clip-access"})"});
}

TEST_F(FileClipboardTest, MessagesCountOnlyFromTheUnpausedHolderWithSharingOn) {
  customer();
  const std::string error = R"({"type":"clip-error"})";
  ASSERT_TRUE(message("A2", error));
  EXPECT_EQ(call.status, "");
  call.paused = true;
  ASSERT_TRUE(message("A1", error));
  EXPECT_EQ(call.status, "");
  call.paused = false;
  participant("A1").paused->store(true);
  ASSERT_TRUE(message("A1", error));
  EXPECT_EQ(call.status, "");
  participant("A1").paused->store(false);
  call.clipboard_off = true;
  ASSERT_TRUE(message("A1", error));
  EXPECT_EQ(call.status, "");
  call.clipboard_off = false;
  ASSERT_TRUE(message("A1", error));
  EXPECT_EQ(call.status, kPeerClipboardCheckText);
  // Unreadable JSON is the caller's error to show.
  EXPECT_FALSE(message("A1", "{"));
}

TEST_F(FileClipboardTest, ClipTargetIsBoundOnlyToTheFileManagerFolderOfAFrameTheAgentSaw) {
  struct Row {
    const char* name;
    std::string frame;
    std::string target;
    bool file_manager;
    std::optional<std::string> query_error;
    std::optional<std::string_view> refused;
  };
  const std::string good = "\"" + kBatch + "\"";
  const std::vector<Row> rows = {
      {"inside the frame window", "150", good, true, std::nullopt, std::nullopt},
      {"first frame", "100", good, true, std::nullopt, std::nullopt},
      {"before the window", "99", good, true, std::nullopt, kScreenChangedText},
      {"after the window", "201", good, true, std::nullopt, kScreenChangedText},
      {"2^32", "4294967296", good, true, std::nullopt, kScreenChangedText},
      {"no frame", "null", good, true, std::nullopt, kScreenChangedText},
      {"no file manager in front", "150", good, false, std::nullopt, kOpenFolderFirstText},
      {"target id too short", "150", "\"abc\"", true, std::nullopt, kTargetIdText},
      {"folder unknown", "150", good, true, std::string(kNoActiveFolderText), kNoActiveFolderText},
  };
  customer();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    call.status.clear();
    clipboard->file_manager = 77;
    if (!row.file_manager) clipboard->file_manager.reset();
    query_error = row.query_error;
    ASSERT_TRUE(message("A1", R"({"frame":)" + row.frame + R"(,"lease":")" + kLease + R"(","target":)" + row.target +
                                  R"(,"type":"clip-target"})"));
    query_error.reset();
    if (row.refused) {
      EXPECT_EQ(call.status, *row.refused);
      EXPECT_EQ(take_clip("A1"), std::vector<std::string>{kClipError}) << "no id, so no batch-cancel";
      // Nothing is bound: the batch that follows has no place to go.
      ASSERT_TRUE(message("A1", first_page(reference("null", good))));
      EXPECT_EQ(call.status, kTargetExpiredText);
      take_clip("A1");
    } else {
      EXPECT_EQ(call.status, "");
      EXPECT_TRUE(take_clip("A1").empty()) << "a bound target is not answered";
      ASSERT_TRUE(message("A1", first_page(reference("150", good))));
      EXPECT_EQ(call.status, "");
    }
  }
}

TEST_F(FileClipboardTest, FrameWindowWrapsAroundThe32BitNumbers) {
  customer();
  frames("A1", 0xFFFFFFF0u, 0x10u);
  for (const char* inside : {"4294967280", "4294967295", "0", "16"}) {
    ASSERT_TRUE(message("A1", R"({"frame":)" + std::string(inside) + R"(,"lease":")" + kLease + R"(","target":")" + kBatch +
                                  R"(","type":"clip-target"})"));
    EXPECT_EQ(call.status, "") << inside;
  }
  ASSERT_TRUE(message("A1", R"({"frame":32,"lease":")" + kLease + R"(","target":")" + kBatch + R"(","type":"clip-target"})"));
  EXPECT_EQ(call.status, kScreenChangedText);
}

TEST_F(FileClipboardTest, ClipboardBatchLandsInTheBoundFolderWhileTheTargetIsFresh) {
  customer();
  bind_target();
  clock.advance(119s);
  record->publish_next = std::vector<ClipboardBatchItem>{{"a.txt", 3, false}};
  ASSERT_TRUE(message("A1", first_page(reference("150", "\"" + kBatch + "\""))));
  EXPECT_EQ(call.status, "");
  EXPECT_EQ(record->calls, (std::vector<std::string>{"reset", "forward batch-list", "accept /srv/받기"}))
      << "registered, forwarded, and accepted into the bound folder at once";
}

TEST_F(FileClipboardTest, FirstPagesThatDoNotMatchTheBoundTargetAreRefusedWithTheirBatch) {
  struct Row {
    const char* name;
    bool bind;
    Clock::Duration later;
    std::string page;
    std::optional<std::string_view> refused;
    std::vector<std::string> sent;
  };
  const std::string target = "\"" + kBatch + "\"";
  const std::string other = "\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\"";
  const std::vector<Row> rows = {
      {"nothing bound", false, 0s, first_page(reference("150", target)), kTargetExpiredText, {batch_cancel(kBatch), kClipError}},
      {"another target", true, 0s, first_page(reference("150", other)), kChooseFolderAgainText, {batch_cancel(kBatch), kClipError}},
      {"no target", true, 0s, first_page(reference("150", "null")), kChooseFolderAgainText, {batch_cancel(kBatch), kClipError}},
      {"120 s later", true, 120s, first_page(reference("150", target)), kChooseFolderAgainText, {batch_cancel(kBatch), kClipError}},
      {"bad batch id", true, 0s, first_page(reference("150", target), "xyz"), kBadBatchIdText, {kClipError}},
      {"no clipboard reference", true, 0s,
       R"({"id":")" + kBatch + R"(","items":[],"start":0,"total":1,"type":"batch-list"})", std::nullopt, {}},
      {"another lease", true, 0s, first_page(reference("150", target, "ffffffffffffffffffffffffffffffff")), std::nullopt, {}},
  };
  customer();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    call.status.clear();
    services->clipboard_reset();
    if (row.bind) bind_target();
    clock.advance(row.later);
    record->calls.clear();
    ASSERT_TRUE(message("A1", row.page));
    EXPECT_EQ(call.status, row.refused ? std::string(*row.refused) : std::string());
    EXPECT_EQ(take_clip("A1"), row.sent);
    EXPECT_TRUE(std::find(record->calls.begin(), record->calls.end(), "forward batch-list") == record->calls.end())
        << "the page never reaches the batch handler";
  }
}

TEST_F(FileClipboardTest, ATargetIsUsedOnce) {
  customer();
  bind_target();
  ASSERT_TRUE(message("A1", first_page(reference("150", "\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\""))));
  EXPECT_EQ(call.status, kChooseFolderAgainText);
  ASSERT_TRUE(message("A1", first_page(reference("150", "\"" + kBatch + "\""))));
  EXPECT_EQ(call.status, kTargetExpiredText) << "the refused page took the bound target";
}

TEST_F(FileClipboardTest, OnlyMessagesOfTheRegisteredBatchReachTheBatchHandler) {
  customer();
  bind_target();
  ASSERT_TRUE(message("A1", first_page(reference("150", "\"" + kBatch + "\""))));
  const std::string other = "cccccccccccccccccccccccccccccccc";
  struct Row {
    const char* name;
    std::string text;  // empty: a binary chunk
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"later page of another batch", R"({"id":")" + other + R"(","start":6,"type":"batch-list"})", {}},
      {"later page of this batch", R"({"id":")" + kBatch + R"(","start":6,"type":"batch-list"})", {"forward batch-list"}},
      {"cancel of another batch", batch_cancel(other), {"forward batch-cancel"}},
      {"batch announcement", R"({"type":"batch-cap","fileClipboard":1})", {}},
      {"item message", R"({"id":")" + kBatch + R"(","type":"batch-item"})", {"forward batch-item"}},
      {"not a batch message", R"({"type":"offer"})", {}},
      {"binary chunk", "", {"forward binary"}},
      {"cancel of this batch", batch_cancel(kBatch), {"reset drop"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    record->calls.clear();
    ASSERT_TRUE(row.text.empty() ? binary("A1") : message("A1", row.text));
    EXPECT_EQ(record->calls, row.calls);
  }
}

TEST_F(FileClipboardTest, ClipCopySendsTheFileManagerSelectionWithoutAFrame) {
  customer();
  ASSERT_TRUE(message("A1", R"({"frame":150,"lease":")" + kLease + R"(","type":"clip-copy"})"));
  ASSERT_EQ(record->sent_paths, std::vector<std::vector<std::string>>{selection});
  EXPECT_EQ(to_json_text(record->references.at(0)), R"({"frame":null,"lease":")" + kLease + R"(","target":null})");
  EXPECT_TRUE(take_clip("A1").empty());
  // The file manager went away while it was asked: nothing is sent.
  record->sent_paths.clear();
  record->is_active = false;
  on_query = [this] { clipboard->file_manager = 78; };
  ASSERT_TRUE(message("A1", R"({"frame":150,"lease":")" + kLease + R"(","type":"clip-copy"})"));
  EXPECT_EQ(call.status, kFileManagerChangedText);
  EXPECT_TRUE(record->sent_paths.empty());
  EXPECT_EQ(take_clip("A1"), std::vector<std::string>{kClipError});
}

TEST_F(FileClipboardTest, AgentPcRefusesCopyRequestsAndBatchesItDidNotAskFor) {
  agent_with_lease();
  struct Row {
    const char* name;
    std::string text;
    bool own_foreground;
    std::vector<std::string> sent;
  };
  const std::vector<Row> rows = {
      {"clip-copy", R"({"frame":1,"lease":")" + kLease + R"(","type":"clip-copy"})", true, {kClipError}},
      {"batch with a frame", first_page(reference("5", "null")), true, {batch_cancel(kBatch), kClipError}},
      {"program not in front", first_page(reference("null", "null")), false, {batch_cancel(kBatch), kClipError}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    call.status.clear();
    clipboard->own_foreground = row.own_foreground;
    ASSERT_TRUE(message("C1", row.text));
    EXPECT_EQ(call.status, kCopyFromSessionText);
    EXPECT_EQ(take_clip("C1"), row.sent);
  }
}

TEST_F(FileClipboardTest, AgentPcOffersACompleteListAsFilesAndAcceptsWhenAProgramAsks) {
  agent_with_lease();
  record->publish_next = std::vector<ClipboardBatchItem>{{"a/b/c.txt", 3, false}};
  ASSERT_TRUE(message("C1", first_page(reference("null", "null"))));
  EXPECT_EQ(call.status, "");
  ASSERT_EQ(clipboard->offers.size(), 1u);
  auto source = clipboard->offers[0];
  std::vector<std::string> offered;
  for (const auto& item : source->items()) offered.push_back(item.path + (item.directory ? "/" : ""));
  EXPECT_EQ(offered, (std::vector<std::string>{"a/", "a/b/", "a/b/c.txt"}));
  struct stat st{};
  ASSERT_EQ(::stat(source->folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(services->clipboard_offer_id(), source->paste_id());
  EXPECT_TRUE(record->calls.empty() || record->calls.back() != "accept") << "nothing is fetched before a paste";

  // A program asks: the session hears of it once.
  EXPECT_EQ(source->ask().answer, VirtualFileSource::Answer::Wait);
  EXPECT_EQ(source->ask().answer, VirtualFileSource::Answer::Wait);
  auto event = events_rx.try_recv();
  ASSERT_TRUE(event);
  auto* asked = std::get_if<ev::VirtualFilesRequested>(&*event);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->offer_id, source->paste_id());
  EXPECT_FALSE(events_rx.try_recv());
  ASSERT_TRUE(services->clipboard_accept_offer(clip.at("C1")));
  EXPECT_EQ(record->calls.back(), "accept " + source->folder());
  EXPECT_EQ(services->clipboard_accept_offer(clip.at("C1")).error().text(), kCopyRequestExpiredText);

  // Progress reaches the waiting readers; the end of the transfer finishes them.
  record->is_active = false;
  services->clipboard_note_progress();
  EXPECT_EQ(source->poll().answer, VirtualFileSource::Answer::Refuse) << "nothing arrived whole";

  // A new holder withdraws the offer.
  const std::string folder = source->folder();
  ASSERT_TRUE(message("C1", R"({"type":"clip-access","lease":null})"));
  EXPECT_FALSE(source->active());
  clipboard->offers.clear();
  source.reset();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(FileClipboardTest, AContentsRequestIsAcceptedOnlyForTheCurrentOfferWhileTheProgramMayPaste) {
  struct Row {
    const char* name;
    bool other_offer;
    bool paused;
    bool sync_ours;
    bool channel_open;
    std::string last_call;  // the record's last call afterwards
    bool withdrawn;
  };
  const std::vector<Row> rows = {
      {"current offer", false, false, true, true, "accept", false},
      {"an earlier offer", true, false, true, true, "forward batch-list", false},
      {"paused", false, true, true, true, "reset", true},
      {"another program's window in front", false, false, false, true, "reset", true},
      {"no open channel", false, false, true, false, "forward batch-list", false},
  };
  agent_with_lease();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    call.paused = false;
    clip.at("C1")->open = true;
    clipboard->offers.clear();
    record->publish_next = std::vector<ClipboardBatchItem>{{"a.txt", 1, false}};
    ASSERT_TRUE(message("C1", first_page(reference("null", "null"))));
    ASSERT_EQ(clipboard->offers.size(), 1u);
    auto source = clipboard->offers[0];
    call.paused = row.paused;
    clipboard->sync_ours = row.sync_ours;
    clip.at("C1")->open = row.channel_open;
    ASSERT_TRUE(event(CallEvent{ev::VirtualFilesRequested{source->paste_id() + (row.other_offer ? 1 : 0)}}));
    EXPECT_EQ(record->calls.back().substr(0, row.last_call.size()), row.last_call);
    EXPECT_EQ(source->active(), !row.withdrawn);
  }
}

TEST_F(FileClipboardTest, ListsBeyondThePublicationLimitsAreErrorsForTheCaller) {
  agent_with_lease();
  struct Row {
    const char* name;
    std::vector<ClipboardBatchItem> items;
    std::optional<Error> offer_error;
    std::string_view error;
  };
  const std::vector<Row> rows = {
      {"path of 260 units", {{std::string(260, 'x'), 1, false}}, std::nullopt, kPathTooLongText},
      {"clipboard refuses", {{"a.txt", 1, false}}, Error(std::string(kClipboardBusyText)), kClipboardBusyText},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clipboard->offer_error = row.offer_error;
    record->publish_next = row.items;
    record->published.reset();
    services->clipboard_cancel_pending(clip.at("C1"));
    auto r = message("C1", first_page(reference("null", "null")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), row.error);
    EXPECT_EQ(services->clipboard_offer_id(), std::nullopt);
  }
}

TEST_F(FileClipboardTest, AgentRefusesAnIncomingBatchWhileItsOwnViewerPasteRuns) {
  agent_with_lease();
  ASSERT_TRUE(services->clipboard_start_paste(clip.at("C1"), 9, {"/tmp/x"}, kLease, clock.now()));
  record->is_busy = true;
  take_clip("C1");
  ASSERT_TRUE(message("C1", first_page(reference("null", "null"))));
  EXPECT_EQ(call.status, kPasteRunningText);
}

TEST_F(FileClipboardTest, StartingAPasteNamesATargetOnlyForAViewerFrame) {
  customer();
  ASSERT_TRUE(services->clipboard_start_paste(clip.at("A1"), 42, {"/home/u/a", "/home/u/b"}, kLease, clock.now()));
  auto sent = take_clip("A1");
  ASSERT_EQ(sent.size(), 1u);
  auto target = J(sent[0]);
  EXPECT_EQ(target["type"], "clip-target");
  EXPECT_EQ(target["frame"], 42);
  EXPECT_EQ(target["lease"], kLease);
  ASSERT_TRUE(parse_lease_hex(msg_string(target, "target")));
  EXPECT_EQ(record->references.at(0)["target"], target["target"]);
  EXPECT_EQ(record->references.at(0)["frame"], 42);

  // A paste still waiting for acceptance is cancelled with the peer and replaced.
  record->calls.clear();
  ASSERT_TRUE(services->clipboard_start_paste(clip.at("A1"), std::nullopt, {"/home/u/c"}, kLease, clock.now()));
  EXPECT_EQ(record->calls, (std::vector<std::string>{"cancel", "reset", "send"}));
  EXPECT_TRUE(take_clip("A1").empty()) << "no target without a frame";
  EXPECT_EQ(to_json_text(record->references.back()), R"({"frame":null,"lease":")" + kLease + R"(","target":null})");

  // A paste past acceptance is not interrupted.
  record->is_busy = true;
  auto busy = services->clipboard_start_paste(clip.at("A1"), 43, {"/home/u/d"}, kLease, clock.now());
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text(), kPasteRunningText);
  EXPECT_TRUE(take_clip("A1").empty());
}

TEST_F(FileClipboardTest, FileListsOnTheLocalClipboardAreReadWithoutWaitingAndChecked) {
  customer();
  struct Row {
    const char* name;
    ClipboardContent::Kind kind;
    std::optional<std::string> error;  // none: no error
    bool list;
  };
  const std::vector<Row> rows = {
      {"converting", ClipboardContent::Kind::Pending, std::string(kClipboardBusyText), false},
      {"owner stalled", ClipboardContent::Kind::Busy, std::string(kClipboardBusyText), false},
      {"refused list", ClipboardContent::Kind::BadFiles, std::string(kSplitSelectionText), false},
      {"text", ClipboardContent::Kind::Text, std::nullopt, false},
      {"file list", ClipboardContent::Kind::Files, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    clipboard->copy_files({"/home/u/a.txt"});
    clipboard->current.kind = row.kind;
    clipboard->current.error = std::string(kSplitSelectionText);
    auto r = services->read_drop_list();
    if (row.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), *row.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(r->has_value(), row.list);
    }
  }
  EXPECT_EQ(checked, std::vector<std::vector<std::string>>{{"/home/u/a.txt"}}) << "lists go through the path checks";
  // The copy counts as the file manager's only when its process owns the clipboard.
  EXPECT_FALSE(services->clipboard_from_foreground_explorer());
  clipboard->owner_in_file_manager = true;
  EXPECT_TRUE(services->clipboard_from_foreground_explorer());
  clipboard->file_manager.reset();
  EXPECT_FALSE(services->clipboard_from_foreground_explorer());
}

// ---- the pieces below ----

TEST(VirtualItems, FoldersImpliedByPathsAreOfferedInPathOrder) {
  auto items = virtual_items_of({{"z.txt", 1, false}, {"a/b/c.txt", 3, false}, {"a", 0, true}});
  ASSERT_TRUE(items);
  std::vector<std::string> paths;
  for (const auto& i : *items) paths.push_back(i.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/b", "a/b/c.txt", "z.txt"}));
  EXPECT_TRUE((*items)[1].directory);
  EXPECT_EQ((*items)[2].size, 3u);
}

TEST(VirtualItems, PathAndEntryLimits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Row {
    const char* name;
    std::vector<ClipboardBatchItem> items;
    std::optional<std::string_view> error;
  };
  std::vector<ClipboardBatchItem> at_limit, over_limit;
  for (int i = 0; i < 16384; ++i) at_limit.push_back({"f" + std::to_string(i), 0, false});
  over_limit = at_limit;
  over_limit.push_back({"g", 0, false});
  std::vector<ClipboardBatchItem> implied = at_limit;
  implied.back() = {"d/f", 0, false};  // 16,383 files, the folder d and d/f
  const std::vector<Row> rows = {
      {"259 units", {{std::string(259, 'x'), 0, false}}, std::nullopt},
      {"260 units", {{std::string(260, 'x'), 0, false}}, kPathTooLongText},
      {"emoji counts twice", {{std::string(257, 'x') + emoji, 0, false}}, std::nullopt},
      {"emoji over the limit", {{std::string(258, 'x') + emoji, 0, false}}, kPathTooLongText},
      {"16,384 entries", at_limit, std::nullopt},
      {"16,385 entries", over_limit, kTooManyFoldersText},
      {"an implied folder counts", implied, kTooManyFoldersText},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto r = virtual_items_of(row.items);
    if (row.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), *row.error);
    } else {
      EXPECT_TRUE(r);
    }
  }
}

TEST(VirtualFileSource, WaitsForProgressAndGivesUpAfter90SecondsWithout) {
  ManualClock clock;
  auto folder = PasteFolder::create();
  ASSERT_TRUE(folder);
  int requests = 0;
  VirtualFileSource source(1, std::move(*folder), {{"a.txt", 2, false}}, clock, [&](std::uint64_t) {
    ++requests;
    return true;
  });
  EXPECT_EQ(source.ask().answer, VirtualFileSource::Answer::Wait);
  clock.advance(90s);
  EXPECT_EQ(source.poll().answer, VirtualFileSource::Answer::Wait);
  source.note_progress(false, false);
  clock.advance(90s);
  EXPECT_EQ(source.poll().answer, VirtualFileSource::Answer::Wait) << "progress restarts the limit";
  clock.advance(1ms);
  EXPECT_EQ(source.poll().answer, VirtualFileSource::Answer::Refuse);
  EXPECT_EQ(requests, 1);
}

TEST(VirtualFileSource, ARequestThatCannotBeQueuedIsRefused) {
  ManualClock clock;
  auto folder = PasteFolder::create();
  ASSERT_TRUE(folder);
  VirtualFileSource source(1, std::move(*folder), {{"a.txt", 2, false}}, clock, [](std::uint64_t) { return false; });
  EXPECT_EQ(source.ask().answer, VirtualFileSource::Answer::Refuse);
}

TEST(VirtualFileSource, OnlyEntriesThatArrivedWholeAreNamed) {
  tir::testing::TempDir dir;
  const std::string root = dir.path().string();
  std::filesystem::create_directories(dir / "full/sub");
  std::ofstream(dir / "full/sub/x.bin") << "abc";
  std::filesystem::create_directory(dir / "half");
  std::ofstream(dir / "half/y.bin") << "a";  // shorter than listed
  std::ofstream(dir / "one.txt") << "12";
  std::filesystem::create_symlink(dir / "one.txt", dir / "link.txt");
  const std::vector<VirtualItem> items = {
      {"full", 0, true},      {"full/sub", 0, true}, {"full/sub/x.bin", 3, false}, {"half", 0, true},
      {"half/y.bin", 2, false}, {"one.txt", 2, false}, {"link.txt", 2, false},      {"missing.txt", 1, false}};
  EXPECT_EQ(virtual_entries_present(root, items), (std::vector<std::string>{root + "/full", root + "/one.txt"}));
}

TEST(ClipboardFileList, OfferedNamesCannotAddOrSplitLines) {
  const std::vector<std::string> paths = {"/tmp/p/공백 이름.txt", "/tmp/p/a\r\nfile:///etc/passwd", "/tmp/p/50%#?.txt",
                                          "/tmp/p/copy"};
  for (bool gnome : {false, true}) {
    SCOPED_TRACE(gnome ? "gnome" : "uri-list");
    const std::string list = format_clipboard_file_list(paths, gnome);
    auto back = parse_clipboard_file_list(list, gnome);
    ASSERT_TRUE(back) << list;
    EXPECT_EQ(*back, paths);
  }
  EXPECT_EQ(format_clipboard_file_list({"/a b"}, false), "file:///a%20b\r\n");
  EXPECT_EQ(format_clipboard_file_list({"/a", "/b"}, true), "copy\nfile:///a\nfile:///b");
}

class FileManagerFake : public ::testing::Test {
 protected:
  void script(const std::string& json) {
    std::ofstream(dir / "fm.json") << json;
    ::setenv("TIR_TEST_FILE_MANAGER", (dir / "fm.json").c_str(), 1);
  }
  ~FileManagerFake() override { ::unsetenv("TIR_TEST_FILE_MANAGER"); }
  tir::testing::TempDir dir;
};

TEST_F(FileManagerFake, CommonFileManagersAreKnownByClassAndTheFakeAddsItsOwn) {
  for (const char* cls : {"Nautilus", "nemo", "Caja", "Thunar", "Pcmanfm", "dolphin"}) EXPECT_TRUE(is_file_manager_class(cls)) << cls;
  EXPECT_FALSE(is_file_manager_class("xterm"));
  EXPECT_FALSE(is_file_manager_class(""));
  EXPECT_FALSE(is_file_manager_class("FakeFiles"));
  script(R"({"class":"FakeFiles","folder":"/srv/in"})");
  EXPECT_TRUE(is_file_manager_class("FakeFiles"));
}

TEST_F(FileManagerFake, LookupAnswersWhatTheScriptSaysAndNeverADefaultFolder) {
  auto folder = file_manager_query(FileManagerMode::Folder);
  ASSERT_FALSE(folder) << "without a script nothing tells the folder";
  EXPECT_EQ(folder.error().text(), kNoActiveFolderText);
  std::string many = "[";
  for (int i = 0; i < 4097; ++i) many += std::string(i ? "," : "") + "\"/f" + std::to_string(i) + "\"";
  many += "]";
  struct Row {
    const char* name;
    std::string json;
    FileManagerMode mode;
    std::optional<std::vector<std::string>> paths;
    std::string_view error;
  };
  const std::vector<Row> rows = {
      {"folder", R"({"folder":"/srv/in"})", FileManagerMode::Folder, std::vector<std::string>{"/srv/in"}, ""},
      {"no folder", R"({"selection":["/a"]})", FileManagerMode::Folder, std::nullopt, kNoActiveFolderText},
      {"relative folder", R"({"folder":"in"})", FileManagerMode::Folder, std::nullopt, kPlainFolderText},
      {"selection", R"({"selection":["/a","/b"]})", FileManagerMode::Selection, std::vector<std::string>{"/a", "/b"}, ""},
      {"empty selection", R"({"selection":[]})", FileManagerMode::Selection, std::nullopt, kSelectItemsText},
      {"4,097 selected", R"({"selection":)" + many + "}", FileManagerMode::Selection, std::nullopt, kSelectItemsText},
      {"scripted error", R"({"error":"탐색기 연결 실패","folder":"/srv/in"})", FileManagerMode::Folder, std::nullopt,
       "탐색기 연결 실패"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    script(row.json);
    auto r = file_manager_query(row.mode);
    if (row.paths) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(*r, *row.paths);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), row.error);
    }
  }
}

}  // namespace
}  // namespace tir::test
