#include "clipboard/text_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/hex.h"
#include "base/json.h"
#include "support/fake_clipboard.h"
#include "support/fake_message_channel.h"

namespace tir {
namespace {

using testing::FakeClipboard;
using test::FakeMessageChannel;

struct Chunk {
  bool start;
  bool end;
  std::size_t bytes;
};

std::vector<Chunk> chunks_of(const FakeMessageChannel& ch, std::uint64_t epoch) {
  std::vector<Chunk> out;
  for (const auto& m : ch.sent) {
    auto j = nlohmann::json::parse(m);
    EXPECT_EQ(j.at("type"), "clipboard");
    EXPECT_EQ(j.at("epoch"), epoch);
    out.push_back({j.at("start").get<bool>(), j.at("end").get<bool>(), j.at("data").get<std::string>().size() / 2});
  }
  return out;
}

class TextSendTest : public ::testing::Test {
 protected:
  FakeClipboard clip;
  FakeMessageChannel ch{"input-v1"};
  TextClipboardState state;
};

TEST_F(TextSendTest, TextIsCutIntoChunksOf6000Bytes) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  const std::vector<Case> cases = {
      {0, {0}}, {1, {1}}, {6000, {6000}}, {6001, {6000, 1}}, {12000, {6000, 6000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ch.sent.clear();
    clip.copy_text(std::string(c.size, 'a'));
    ASSERT_TRUE(clipboard_read_local_text(clip, ch, 7, state, false));
    auto got = chunks_of(ch, 7);
    ASSERT_EQ(got.size(), c.chunks.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, c.chunks[i]);
      EXPECT_EQ(got[i].start, i == 0);
      EXPECT_EQ(got[i].end, i + 1 == got.size());
    }
    EXPECT_EQ(state.baseline, clip.count);
  }
}

TEST_F(TextSendTest, OneMebibyteGoesOutIn175Chunks) {
  clip.copy_text(std::string(kClipboardTextLimit, 'x'));
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, false));
  EXPECT_EQ(ch.sent.size(), 175u);
}

TEST_F(TextSendTest, UnchangedClipboardIsNotSentAgainUnlessForced) {
  clip.copy_text("한글 ✓");
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, false));
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, false));
  EXPECT_EQ(ch.sent.size(), 1u);
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, true));
  EXPECT_EQ(ch.sent.size(), 2u);
  auto j = nlohmann::json::parse(ch.sent[1]);
  EXPECT_EQ(j.at("data"), to_hex(ByteView(std::string_view("한글 ✓"))));
}

TEST_F(TextSendTest, MainWindowCopiesStayLocalUnlessPasted) {
  clip.copy_text("123 456 789", std::string(kMainWindowClass));
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, false));
  EXPECT_TRUE(ch.sent.empty());
  EXPECT_EQ(state.baseline, clip.count) << "skipped content is not looked at again";
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, true));
  EXPECT_EQ(ch.sent.size(), 1u);
}

TEST_F(TextSendTest, ContentWithoutTextIsSkippedOrRefusedWhenForced) {
  for (auto kind : {ClipboardContent::Kind::Empty, ClipboardContent::Kind::Files, ClipboardContent::Kind::BadFiles}) {
    ++clip.count;
    clip.current = ClipboardContent{};
    clip.current.kind = kind;
    ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, false));
    EXPECT_EQ(state.baseline, clip.count);
    auto forced = clipboard_read_local_text(clip, ch, 1, state, true);
    ASSERT_FALSE(forced);
    EXPECT_EQ(forced.error().text(), kNoPasteTextText);
  }
  EXPECT_TRUE(ch.sent.empty());
}

TEST_F(TextSendTest, ContentStillConvertingKeepsTheBaselineAndOnlyAForcedReadWaits) {
  clip.copy_text("later");
  clip.converting = true;
  auto tick = clipboard_read_local_text(clip, ch, 1, state, false);
  ASSERT_FALSE(tick);
  EXPECT_EQ(tick.error().text(), kClipboardBusyText);
  EXPECT_EQ(state.baseline, 0u) << "the next tick looks again";
  EXPECT_EQ(clip.reads, std::vector<bool>{false});
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, true));
  EXPECT_EQ(clip.reads.back(), true);
  EXPECT_EQ(ch.sent.size(), 1u);
  clip.ready_on_wait = false;
  auto stalled = clipboard_read_local_text(clip, ch, 1, state, true);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text(), kClipboardBusyText);
}

TEST_F(TextSendTest, FailedSendStopsAndKeepsTheNewBaseline) {
  clip.copy_text(std::string(13000, 'q'));
  ch.fail_sends = true;
  EXPECT_FALSE(clipboard_read_local_text(clip, ch, 1, state, false));
  EXPECT_EQ(state.baseline, clip.count);
}

class TextApplyTest : public ::testing::Test {
 protected:
  FakeClipboard clip;
  TextClipboardState state;

  Status chunk(bool start, bool end, const std::string& data) {
    return clipboard_apply_text_chunk(clip, state,
                                      {{"type", "clipboard"}, {"epoch", 1}, {"start", start}, {"end", end}, {"data", data}});
  }
  static std::string hex(std::string_view s) { return to_hex(ByteView(s)); }
};

TEST_F(TextApplyTest, AssembledTextIsWrittenAndTheBaselineIsThatWrite) {
  ASSERT_TRUE(chunk(true, false, hex("고객 PC ")));
  EXPECT_TRUE(clip.writes.empty());
  ASSERT_TRUE(chunk(false, true, "EC81B4"));
  ASSERT_EQ(clip.writes.size(), 1u);
  EXPECT_EQ(clip.writes[0].first, "고객 PC \xEC\x81\xB4");
  EXPECT_EQ(clip.writes[0].second, kClipboardWindowClass);
  EXPECT_TRUE(state.synced);
  EXPECT_EQ(state.baseline, clip.count);
  EXPECT_FALSE(state.pending);
}

TEST_F(TextApplyTest, EmptyTextIsWritten) {
  ASSERT_TRUE(chunk(true, true, ""));
  ASSERT_EQ(clip.writes.size(), 1u);
  EXPECT_EQ(clip.writes[0].first, "");
}

TEST_F(TextApplyTest, SecondStartDiscardsTheFirstText) {
  ASSERT_TRUE(chunk(true, false, hex("first")));
  ASSERT_TRUE(chunk(true, true, hex("second")));
  ASSERT_EQ(clip.writes.size(), 1u);
  EXPECT_EQ(clip.writes[0].first, "second");
}

TEST_F(TextApplyTest, BrokenAssembliesAreDroppedAndLaterChunksIgnored) {
  struct Case {
    const char* name;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"odd hex", "abc"}, {"not hex", "zz"}, {"over 1 MiB", std::string((kClipboardTextLimit + 1) * 2, '4')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(chunk(true, false, c.first));
    EXPECT_FALSE(state.pending);
    ASSERT_TRUE(chunk(false, true, hex("tail")));
    EXPECT_TRUE(clip.writes.empty());
  }
  // A chunk without a start before it is ignored too.
  ASSERT_TRUE(chunk(false, true, hex("orphan")));
  EXPECT_TRUE(clip.writes.empty());
}

TEST_F(TextApplyTest, ExactlyOneMebibyteInPartsIsWritten) {
  const std::string part(kClipboardTextLimit / 2, 'z');
  ASSERT_TRUE(chunk(true, false, hex(part)));
  ASSERT_TRUE(chunk(false, true, hex(part)));
  ASSERT_EQ(clip.writes.size(), 1u);
  EXPECT_EQ(clip.writes[0].first.size(), kClipboardTextLimit);
  ASSERT_TRUE(chunk(true, false, hex(part)));
  ASSERT_TRUE(chunk(false, true, hex(part + "!")));
  EXPECT_EQ(clip.writes.size(), 1u);
}

TEST_F(TextApplyTest, UppercaseHexIsAccepted) {
  ASSERT_TRUE(chunk(true, true, "4F4B"));
  ASSERT_EQ(clip.writes.size(), 1u);
  EXPECT_EQ(clip.writes[0].first, "OK");
}

TEST_F(TextApplyTest, InvalidUtf8OrNulLeavesTheClipboardUntouched) {
  for (std::string bad : {std::string("a\0b", 3), std::string("\xC3\x28"), std::string("\xED\xA0\x80")}) {
    auto r = chunk(true, true, hex(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kClipboardTextErrorText);
    EXPECT_FALSE(state.synced);
  }
  EXPECT_TRUE(clip.writes.empty());
}

TEST_F(TextApplyTest, FailedWriteReturnsItsErrorAndDoesNotMarkSynced) {
  clip.write_error = Error(std::string(kClipboardBusyText));
  auto r = chunk(true, true, hex("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kClipboardBusyText);
  EXPECT_FALSE(state.synced);
}

TEST(TextRoundTrip, WrittenTextIsNotSentBackButALaterCopyIs) {
  FakeClipboard clip;
  FakeMessageChannel ch{"input-v1"};
  TextClipboardState state;
  ASSERT_TRUE(clipboard_apply_text_chunk(clip, state, {{"start", true}, {"end", true}, {"data", "6869"}}));
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, false));
  EXPECT_TRUE(ch.sent.empty());
  clip.copy_text("new");
  ASSERT_TRUE(clipboard_read_local_text(clip, ch, 1, state, false));
  EXPECT_EQ(ch.sent.size(), 1u);
}

}  // namespace
}  // namespace tir
