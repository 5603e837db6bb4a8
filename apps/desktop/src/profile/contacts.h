// Contacts: the customer PCs the agent reached by PC ID, newest first, kept in "contacts.json"
// (pretty-printed JSON array) in the profile folder, and the "show-notes" setting file.
//
// Every change takes the profile lock, re-reads the whole file, changes it, normalises the pin
// order and replaces the file atomically (also when nothing matched). Operations that take the
// lock (load, record, toggle, forget, set quality, label_for, set_show_notes) must never be called
// while the caller holds it; inside a locked section use profile_read_contacts. A file that cannot be read
// or parsed makes every operation fail with that error and is never overwritten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "profile/quality_mode.h"

namespace tir {

struct Password;  // device-password verifier (profile/password.h)

inline constexpr std::string_view kContactsFileName = "contacts.json";
inline constexpr std::string_view kShowNotesFileName = "show-notes";
// Widths the window's alias and memo editor cuts to (characters, after trimming).
inline constexpr std::size_t kAliasMaxChars = 80;
inline constexpr std::size_t kMemoMaxChars = 512;

struct Contact {
  std::string server;
  std::string address;  // PC ID
  std::string name;
  bool favorite = false;
  std::optional<std::uint64_t> pin_order;  // present exactly for favourites after normalisation
  std::string alias;
  std::string memo;
  std::optional<std::string> saved_login;  // sealed device password (profile/password.h)
  std::optional<QualityMode> quality;

  friend bool operator==(const Contact&, const Contact&) = default;
};

struct ConnectionTitle {
  std::string server;
  std::string address;
  std::string session;
  std::string label;
};

// "contacts.json" of `dir` without the lock (the caller holds it). Missing: empty list.
// The list comes back normalised (normalize_pin_order).
Result<std::vector<Contact>> profile_read_contacts(const std::filesystem::path& dir);
// Parses the file's text (strict JSON; errors never quote the input). Not normalised.
Result<std::vector<Contact>> profile_parse_contacts(std::string_view text);
// Under the profile lock.
Result<std::vector<Contact>> profile_load_contacts();
// The file's bytes: pretty-printed, two-space indent, members in field order, optional members
// left out when absent, "[]" for an empty list, no final line break.
std::string profile_contacts_to_json(const std::vector<Contact>& contacts);
// Favourites keep their pin_order, new favourites get max + 1 (saturating), others lose it.
void normalize_pin_order(std::vector<Contact>& contacts);

// Records a connection by PC ID: the contact moves to (or is created at) the front with the new
// name; favourite, pin order, alias, memo and quality survive. With a verifier, it is sealed
// (seal_saved_login) before anything else and replaces the saved login; without one the stored
// saved login stays.
Status profile_record_contact(std::string_view server, std::string_view pc_id, std::string_view name,
                              const Password* verifier);
// The same with the saved login already sealed (none: keep the stored one).
Status profile_record_contact_sealed(std::string_view server, std::string_view pc_id, std::string_view name,
                                     std::optional<std::string> sealed_login);
// remove false: toggles favourite; remove true: removes the contact. No match: file rewritten.
Status profile_toggle_favorite_or_remove(std::string_view server, std::string_view address, bool remove);
Status profile_forget_saved_login(std::string_view server, std::string_view address);
Status profile_set_contact_quality(std::string_view server, std::string_view address, QualityMode mode);

// The contact's label: title (alias / name) shortened to the width, " · …" and the shortest
// PC ID suffix unique among contacts of the same server. Width in characters (0..255).
std::string profile_contact_label(const Contact& contact, const std::vector<Contact>& contacts,
                                  std::size_t width);
// Label of (server, address) from the stored contacts at width 44; without a contact (or when
// the contacts cannot be read) the computer name, " · " and the address.
ConnectionTitle profile_contact_label_for(std::string_view session, std::string_view server,
                                          std::string_view address, std::string_view computer);

// One line (each CR and LF becomes a space); longer than `width` characters: the head, "…" and
// the tail (width / 3 characters), `width` characters in all ("…" alone for width 0).
std::string shorten_for_display(std::string_view text, std::size_t width);

// Writes "show-notes" ("1") when on, deletes it when off (a missing file is no error); under the
// profile lock.
Status profile_set_show_notes(bool on);
// Whether "show-notes" in `dir` is a regular file (read without the lock).
bool profile_show_notes(const std::filesystem::path& dir);

}  // namespace tir
