#include "profile/history.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "base/json.h"
#include "profile/storage.h"

namespace tir {
namespace {

const JsonReadRules& history_rules() {
  static const JsonReadRules rules{
      .known_keys = {"session", "time", "server", "address", "computer", "agent", "event", "note"}};
  return rules;
}

Result<History> history_from_json(const nlohmann::json& value) {
  if (auto ok = require_object(value); !ok) return fail(std::move(ok.error()));
  History h;
  struct Field {
    std::string_view key;
    std::string History::*member;
  };
  static constexpr Field kRequired[] = {
      {"session", &History::session}, {"time", &History::time},         {"server", &History::server},
      {"address", &History::address}, {"computer", &History::computer}, {"agent", &History::agent},
      {"event", &History::event},
  };
  for (const auto& field : kRequired) {
    auto text = get_string(value, field.key);
    if (!text) return fail(std::move(text.error()));
    h.*field.member = std::move(*text);
  }
  auto note = get_optional_string(value, "note");
  if (!note) return fail(std::move(note.error()));
  if (*note) h.note = std::move(**note);
  return h;
}

Result<std::vector<History>> read_history_locked(const ProfileLock&, const std::filesystem::path& dir) {
  return profile_read_history(dir);
}

}  // namespace

Result<std::vector<History>> profile_parse_history(std::string_view text) {
  auto parsed = parse_json_strict(text, history_rules());
  if (!parsed) return fail(std::move(parsed.error()));
  if (!parsed->is_array()) return fail("JSON 오류: 배열이 아님");
  std::vector<History> out;
  out.reserve(parsed->size());
  for (const auto& item : *parsed) {
    auto entry = history_from_json(item);
    if (!entry) return fail(std::move(entry.error()));
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::vector<History>> profile_read_history(const std::filesystem::path& dir) {
  auto bytes = profile_read_file(dir / kHistoryFileName);
  if (!bytes) return fail(std::move(bytes.error()));
  if (!*bytes) return std::vector<History>();
  return profile_parse_history(ByteView(**bytes).as_text());
}

Result<std::vector<History>> profile_load_history() {
  auto dir = profile_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto lock = lock_profile();
  if (!lock) return fail(std::move(lock.error()));
  return read_history_locked(*lock, *dir);
}

std::string profile_history_to_json(const std::vector<History>& entries) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& h : entries) {
    nlohmann::ordered_json o;
    o["session"] = h.session;
    o["time"] = h.time;
    o["server"] = h.server;
    o["address"] = h.address;
    o["computer"] = h.computer;
    o["agent"] = h.agent;
    o["event"] = h.event;
    if (!h.note.empty()) o["note"] = h.note;
    array.push_back(std::move(o));
  }
  return to_json_text(array);
}

std::string history_time_text(const std::tm& local) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

std::string history_time_now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return history_time_text(local);
}

void trim_history(std::vector<History>& entries, std::size_t limit) {
  if (entries.size() <= limit) return;
  const std::size_t removed = entries.size() - limit;
  for (std::size_t i = 0; i < removed; ++i) {
    const History& gone = entries[i];
    if (gone.note.empty()) continue;
    for (std::size_t j = removed; j < entries.size(); ++j) {
      History& keep = entries[j];
      if (keep.session == gone.session && keep.server == gone.server && keep.address == gone.address) {
        keep.note = gone.note;
        break;
      }
    }
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(removed));
}

Status profile_append_history(const HistorySource& source, std::string_view event) {
  return profile_append_history_at(source, event, history_time_now());
}

Status profile_append_history_at(const HistorySource& source, std::string_view event, std::string time) {
  auto dir = profile_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto lock = lock_profile();
  if (!lock) return fail(std::move(lock.error()));
  auto entries = read_history_locked(*lock, *dir);
  if (!entries) return fail(std::move(entries.error()));
  entries->push_back(History{
      .session = source.session,
      .time = std::move(time),
      .server = source.server,
      .address = source.address,
      .computer = source.computer,
      .agent = source.agent,
      .event = std::string(event),
      .note = {},
  });
  trim_history(*entries);
  return profile_atomic_write(*dir / kHistoryFileName, profile_history_to_json(*entries));
}

std::string history_failure_notice(const Error& error) {
  std::string out(kHistorySaveFailedPrefix);
  out += error.text();
  return out;
}

Status profile_save_history_note(const HistoryKey& key, std::string_view start, std::string_view new_note) {
  auto dir = profile_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto lock = lock_profile();
  if (!lock) return fail(std::move(lock.error()));
  auto entries = read_history_locked(*lock, *dir);
  if (!entries) return fail(std::move(entries.error()));
  History* found = nullptr;
  for (auto& h : *entries) {
    if (h.server == key.server && h.address == key.address && h.session == key.session) {
      found = &h;
      break;
    }
  }
  if (!found) return fail(std::string(kHistoryNoteGoneText));
  if (found->note != start && found->note != new_note) return fail(std::string(kHistoryNoteConflictText));
  found->note = std::string(new_note);
  return profile_atomic_write(*dir / kHistoryFileName, profile_history_to_json(*entries));
}

}  // namespace tir
