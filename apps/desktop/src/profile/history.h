// Connection history and notes: "history.json" in the profile folder, a compact JSON array of
// `History` entries, oldest first, at most kHistoryLimit entries after any append.
//
// Load, append and note save take the profile lock (never call them while holding it; inside a
// locked section use profile_read_history). They block the calling thread: session control runs
// them on the blocking pool.
//
// A corrupt file (not a JSON array of valid entries, an empty file included) makes every append
// and note save fail with the reader's error; it is never overwritten.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tir {

inline constexpr std::string_view kHistoryFileName = "history.json";
inline constexpr std::size_t kHistoryLimit = 2000;

inline constexpr std::string_view kHistorySaveFailedPrefix = "상담 이력 저장 실패 · ";
inline constexpr std::string_view kHistoryNoteGoneText = "보관 기간이 지난 상담입니다.";
inline constexpr std::string_view kHistoryNoteConflictText =
    "다른 창에서 이 메모를 수정했습니다. 작성 내용을 복사한 뒤 이력에서 확인하세요.";

// Event texts.
inline constexpr std::string_view kEventConnectedApproved = "접속 · 고객 승인";
inline constexpr std::string_view kEventConnectedPassword = "접속 · 비밀번호 인증";
inline constexpr std::string_view kEventBootHost = "부팅 호스트 접속";
inline constexpr std::string_view kEventControlStarted = "제어 시작";
inline constexpr std::string_view kEventControlEnded = "제어 종료";
inline constexpr std::string_view kEventDisconnected = "접속 종료";

struct History {
  std::string session;
  std::string time;  // local "YYYY-MM-DD HH:MM:SS"
  std::string server;
  std::string address;
  std::string computer;
  std::string agent;
  std::string event;
  std::string note;  // empty: no note

  friend bool operator==(const History&, const History&) = default;
};

// What an append takes from the session's call state.
struct HistorySource {
  std::string session;
  std::string server;
  std::string address;   // the peer's access code or PC ID
  std::string computer;  // the peer's computer name
  std::string agent;
};

// A session: (server, address, session), compared byte for byte.
struct HistoryKey {
  std::string server;
  std::string address;
  std::string session;
};

// "history.json" of `dir`, without taking the lock. Missing: empty list.
Result<std::vector<History>> profile_read_history(const std::filesystem::path& dir);
// Under the profile lock.
Result<std::vector<History>> profile_load_history();
// Compact JSON array; members in field order, "note" left out when empty.
std::string profile_history_to_json(const std::vector<History>& entries);
// Parses the file's text (strict JSON; errors never quote the input).
Result<std::vector<History>> profile_parse_history(std::string_view text);

// Local time as "YYYY-MM-DD HH:MM:SS" (zero-padded, 24-hour clock).
std::string history_time_text(const std::tm& local);
// The current local time in that form.
std::string history_time_now();

// Appends one entry for `source` with `event`, stamped with the current local time, under the
// profile lock, trimming to kHistoryLimit. The caller turns a failure into its notice with
// history_failure_notice (the call goes on).
Status profile_append_history(const HistorySource& source, std::string_view event);
// The same with a given time text (tests, and callers that stamp the event themselves).
Status profile_append_history_at(const HistorySource& source, std::string_view event, std::string time);
// "상담 이력 저장 실패 · " + the error's text.
std::string history_failure_notice(const Error& error);

// Drops the oldest entries until kHistoryLimit (or `limit`) remain; a dropped entry's non-empty
// note moves to the first remaining entry of the same session (replacing its note).
void trim_history(std::vector<History>& entries, std::size_t limit = kHistoryLimit);

// Saves the note of the session `key`: refused with kHistoryNoteConflictText when the stored note
// equals neither `start` (the note when the editor opened) nor `new_note`; kHistoryNoteGoneText
// when the session left the history. Writes the file also when the note is unchanged.
Status profile_save_history_note(const HistoryKey& key, std::string_view start, std::string_view new_note);

}  // namespace tir
