#include "ui/pages/page_ports.h"

#include <algorithm>

#include "profile/storage.h"

namespace tir {

Result<std::vector<History>> RealPageProfile::load_history() { return profile_load_history(); }

Result<std::vector<Contact>> RealPageProfile::load_contacts() { return profile_load_contacts(); }

Status RealPageProfile::save_alias_memo(const std::string& server, const std::string& address,
                                        const std::string& alias, const std::string& memo) {
  auto dir = profile_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto lock = lock_profile();
  if (!lock) return fail(std::move(lock.error()));
  auto list = profile_read_contacts(*dir);
  if (!list) return fail(std::move(list.error()));
  auto it = std::find_if(list->begin(), list->end(),
                         [&](const Contact& c) { return c.server == server && c.address == address; });
  // Another window removed the PC meanwhile: nothing is written and the edit is not reported saved.
  if (it == list->end()) return fail(std::string(kContactGoneText));
  it->alias = alias;
  it->memo = memo;
  normalize_pin_order(*list);
  return profile_atomic_write(*dir / kContactsFileName, profile_contacts_to_json(*list));
}

Status RealPageProfile::toggle_favorite_or_remove(const std::string& server, const std::string& address,
                                                  bool remove) {
  return profile_toggle_favorite_or_remove(server, address, remove);
}

Status RealPageProfile::save_note(const HistoryKey& key, const std::string& start, const std::string& note) {
  return profile_save_history_note(key, start, note);
}

Status RealPageProfile::forget_saved_login(const std::string& server, const std::string& address) {
  return profile_forget_saved_login(server, address);
}

Status RealPageProfile::set_show_notes(bool on) { return profile_set_show_notes(on); }

}  // namespace tir
