#include "profile/history.h"

#include <gtest/gtest.h>

#include "profile_fixture.h"

namespace tir {
namespace {

using tir::testing::read_text;
using tir::testing::write_text;

class HistoryFile : public tir::testing::ProfileTest {
 protected:
  void SetUp() override {
    ProfileTest::SetUp();
    ASSERT_TRUE(profile_dir().has_value());
  }
};

const HistorySource kSource{.session = "s1", .server = "wss://sig.example", .address = "D-0123456789abcdef01234567",
                            .computer = "DESK", .agent = "김상담"};

History entry(std::string session, std::string note = {}, std::string event = "제어 시작") {
  return History{.session = std::move(session), .time = "2025-01-05 09:05:07", .server = "wss://sig.example",
                 .address = "12345678", .computer = "PC", .agent = "A", .event = std::move(event),
                 .note = std::move(note)};
}

std::vector<History> numbered(std::size_t n) {
  std::vector<History> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(entry("s" + std::to_string(i)));
  return out;
}

TEST_F(HistoryFile, FirstAppendCreatesTheFileWithOneEntryWithoutNote) {
  ASSERT_TRUE(profile_append_history_at(kSource, kEventConnectedApproved, "2025-01-05 09:05:07").has_value());
  EXPECT_EQ(read_text(file(kHistoryFileName)),
            "[{\"session\":\"s1\",\"time\":\"2025-01-05 09:05:07\",\"server\":\"wss://sig.example\","
            "\"address\":\"D-0123456789abcdef01234567\",\"computer\":\"DESK\",\"agent\":\"김상담\","
            "\"event\":\"접속 · 고객 승인\"}]");
  auto loaded = profile_load_history();
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].event, kEventConnectedApproved);
  EXPECT_EQ((*loaded)[0].note, "");
}

TEST_F(HistoryFile, AppendStampsTheLocalTime) {
  ASSERT_TRUE(profile_append_history(kSource, kEventControlStarted).has_value());
  auto loaded = profile_load_history().value();
  ASSERT_EQ(loaded.size(), 1u);
  const std::string& t = loaded[0].time;
  ASSERT_EQ(t.size(), 19u) << t;
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[13], ':');
}

TEST(HistoryTime, LocalTimeIsZeroPadded) {
  std::tm tm{};
  tm.tm_year = 2025 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 9;
  tm.tm_min = 5;
  tm.tm_sec = 7;
  EXPECT_EQ(history_time_text(tm), "2025-01-05 09:05:07");
  tm.tm_year = 999 - 1900;
  tm.tm_hour = 23;
  EXPECT_EQ(history_time_text(tm), "0999-01-05 23:05:07");
}

TEST_F(HistoryFile, AppendKeepsTheNewest2000) {
  for (std::size_t existing : {std::size_t{2000}, std::size_t{2005}}) {
    SCOPED_TRACE(existing);
    write_text(file(kHistoryFileName), profile_history_to_json(numbered(existing)));
    ASSERT_TRUE(profile_append_history_at(kSource, kEventDisconnected, "2025-01-05 10:00:00").has_value());
    auto loaded = profile_load_history().value();
    ASSERT_EQ(loaded.size(), kHistoryLimit);
    EXPECT_EQ(loaded.front().session, "s" + std::to_string(existing - 1999));
    EXPECT_EQ(loaded[1998].session, "s" + std::to_string(existing - 1));
    EXPECT_EQ(loaded.back().session, "s1");
    EXPECT_EQ(loaded.back().event, kEventDisconnected);
  }
}

TEST(HistoryTrim, NotesOfRemovedEntriesMoveToTheSessionsNextEntry) {
  struct Case {
    const char* name;
    std::vector<History> before;
    std::size_t limit;
    std::vector<History> after;
  };
  History other_server = entry("a");
  other_server.server = "wss://other";
  const Case cases[] = {
      {"note moves to next entry of the session, replacing its note",
       {entry("a", "memo"), entry("b"), entry("a", "stale")},
       2,
       {entry("b"), entry("a", "memo")}},
      {"no remaining entry: note is gone", {entry("a", "memo"), entry("b"), entry("c")}, 2, {entry("b"), entry("c")}},
      {"same session on another server is another session",
       {entry("a", "memo"), other_server},
       1,
       {other_server}},
      {"later removed note wins",
       {entry("a", "one"), entry("a", "two"), entry("a")},
       1,
       {entry("a", "two")}},
      {"empty note never replaces", {entry("a"), entry("a", "kept")}, 1, {entry("a", "kept")}},
      {"below the limit nothing changes", {entry("a", "x")}, 2, {entry("a", "x")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = c.before;
    trim_history(list, c.limit);
    EXPECT_EQ(list, c.after);
  }
}

TEST_F(HistoryFile, NoteSaveFollowsTheConflictRule) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(profile_append_history_at(kSource, i == 0 ? kEventConnectedApproved : kEventDisconnected,
                                          "2025-01-05 09:05:07")
                    .has_value());
  }
  const HistoryKey key{.server = kSource.server, .address = kSource.address, .session = kSource.session};

  // The same text saved twice succeeds both times.
  ASSERT_TRUE(profile_save_history_note(key, "", "x").has_value());
  ASSERT_TRUE(profile_save_history_note(key, "", "x").has_value());
  // Window A opened the note reading x; window B saves y; A's z is refused and the file keeps y.
  ASSERT_TRUE(profile_save_history_note(key, "x", "y").has_value());
  auto refused = profile_save_history_note(key, "x", "z");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), kHistoryNoteConflictText);
  auto loaded = profile_load_history().value();
  EXPECT_EQ(loaded[0].note, "y");
  EXPECT_EQ(loaded[1].note, "");

  // Clearing removes the key from the file.
  ASSERT_TRUE(profile_save_history_note(key, "y", "").has_value());
  EXPECT_EQ(read_text(file(kHistoryFileName)).find("\"note\""), std::string::npos);

  auto gone = profile_save_history_note(HistoryKey{.server = kSource.server, .address = kSource.address,
                                                   .session = "other"},
                                        "", "n");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), kHistoryNoteGoneText);
}

TEST_F(HistoryFile, UnreadableFileBlocksEveryWriteAndIsNeverOverwritten) {
  const HistoryKey key{.server = kSource.server, .address = kSource.address, .session = kSource.session};
  const std::string corrupt_files[] = {
      "",                                           // empty file
      "[{\"session\":\"token-abc-secret\"}",         // cut off
      "{\"session\":\"s1\"}",                       // not an array
      "[{\"session\":\"s1\",\"session\":\"s1\"}]",  // member twice
      "[1]",                                        // not an object
      "[] x",                                       // text after the array
  };
  for (const auto& corrupt : corrupt_files) {
    SCOPED_TRACE(corrupt);
    write_text(file(kHistoryFileName), corrupt);
    auto appended = profile_append_history_at(kSource, kEventControlEnded, "2025-01-05 09:05:07");
    ASSERT_FALSE(appended.has_value());
    auto noted = profile_save_history_note(key, "", "x");
    ASSERT_FALSE(noted.has_value());
    auto loaded = profile_load_history();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(appended.error().text(), loaded.error().text());
    EXPECT_EQ(noted.error().text(), loaded.error().text());
    EXPECT_EQ(read_text(file(kHistoryFileName)), corrupt);
    EXPECT_EQ(appended.error().full_text().find("token-abc-secret"), std::string::npos);
    EXPECT_EQ(history_failure_notice(appended.error()), "상담 이력 저장 실패 · " + appended.error().text());
  }
}

TEST_F(HistoryFile, ReadingIsLenientAboutOrderAndUnknownMembersButNamesMissingOnes) {
  write_text(file(kHistoryFileName),
             " [{\"note\":\"n\",\"event\":\"e\",\"agent\":\"a\",\"computer\":\"c\",\"address\":\"d\","
             "\"server\":\"s\",\"time\":\"t\",\"session\":\"x\",\"extra\":[1,{}]}] \n");
  auto loaded = profile_load_history();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ((*loaded)[0].note, "n");
  EXPECT_EQ((*loaded)[0].session, "x");

  write_text(file(kHistoryFileName),
             "[{\"event\":\"e\",\"agent\":\"a\",\"address\":\"d\",\"server\":\"s\",\"time\":\"t\",\"session\":\"x\"}]");
  auto missing = profile_load_history();
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().text().find("computer"), std::string::npos) << missing.error().text();
}

TEST_F(HistoryFile, MissingFileIsAnEmptyHistory) {
  auto loaded = profile_load_history();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(loaded->empty());
  EXPECT_FALSE(std::filesystem::exists(file(kHistoryFileName)));
}

}  // namespace
}  // namespace tir
