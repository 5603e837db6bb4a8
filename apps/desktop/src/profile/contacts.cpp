#include "profile/contacts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/utf8.h"
#include "platform/os_error.h"
#include "profile/password.h"
#include "profile/storage.h"

namespace tir {
namespace {

constexpr std::size_t kTitleLabelWidth = 44;

const JsonReadRules& contact_rules() {
  static const JsonReadRules rules{.known_keys = {"server", "address", "name", "favorite", "pin_order", "alias",
                                                  "memo", "saved_login", "quality"}};
  return rules;
}

// "alias" and "memo": a missing member is the empty text; a present one must be a string (null
// is a wrong type like any other, so the whole file is refused rather than rewritten).
Result<std::string> get_text_or_empty(const nlohmann::json& object, std::string_view key) {
  if (!object.contains(std::string(key))) return std::string();
  return get_string(object, key);
}

Result<Contact> contact_from_json(const nlohmann::json& value) {
  if (auto ok = require_object(value); !ok) return fail(std::move(ok.error()));
  Contact c;
  auto server = get_string(value, "server");
  if (!server) return fail(std::move(server.error()));
  auto address = get_string(value, "address");
  if (!address) return fail(std::move(address.error()));
  auto name = get_string(value, "name");
  if (!name) return fail(std::move(name.error()));
  auto favorite = get_bool(value, "favorite");
  if (!favorite) return fail(std::move(favorite.error()));
  auto pin = get_optional_u64(value, "pin_order");
  if (!pin) return fail(std::move(pin.error()));
  auto alias = get_text_or_empty(value, "alias");
  if (!alias) return fail(std::move(alias.error()));
  auto memo = get_text_or_empty(value, "memo");
  if (!memo) return fail(std::move(memo.error()));
  auto saved = get_optional_string(value, "saved_login");
  if (!saved) return fail(std::move(saved.error()));
  auto quality = get_optional_string(value, "quality");
  if (!quality) return fail(std::move(quality.error()));

  c.server = std::move(*server);
  c.address = std::move(*address);
  c.name = std::move(*name);
  c.favorite = *favorite;
  c.pin_order = *pin;
  c.alias = std::move(*alias);
  c.memo = std::move(*memo);
  c.saved_login = std::move(*saved);
  if (*quality) {
    c.quality = parse_quality_mode(**quality);
    if (!c.quality) return fail("JSON 오류: \"quality\" 키의 값이 화질 이름이 아님");
  }
  return c;
}

nlohmann::ordered_json contact_to_json(const Contact& c) {
  nlohmann::ordered_json o;
  o["server"] = c.server;
  o["address"] = c.address;
  o["name"] = c.name;
  o["favorite"] = c.favorite;
  if (c.pin_order) o["pin_order"] = *c.pin_order;
  o["alias"] = c.alias;
  o["memo"] = c.memo;
  if (c.saved_login) o["saved_login"] = *c.saved_login;
  if (c.quality) o["quality"] = std::string(quality_mode_name(*c.quality));
  return o;
}

Contact* find_contact(std::vector<Contact>& list, std::string_view server, std::string_view address) {
  for (auto& c : list) {
    if (c.server == server && c.address == address) return &c;
  }
  return nullptr;
}

// The frame of every change: lock, read, change, normalise, replace; the lock goes on every path.
template <class Change>
Status change_contacts(Change&& change) {
  auto dir = profile_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto lock = lock_profile();
  if (!lock) return fail(std::move(lock.error()));
  auto list = profile_read_contacts(*dir);
  if (!list) return fail(std::move(list.error()));
  change(*list);
  normalize_pin_order(*list);
  return profile_atomic_write(*dir / kContactsFileName, profile_contacts_to_json(*list));
}

// Byte offsets at which each character starts, plus the end; a byte that does not start a
// well-formed sequence counts as one character, so damaged text still has a length.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  std::size_t i = 0;
  while (i < text.size()) {
    starts.push_back(i);
    const std::size_t len = utf8_decode(text, i).size;
    i += len ? len : 1;
  }
  starts.push_back(text.size());
  return starts;
}

std::size_t char_count(std::string_view text) { return char_starts(text).size() - 1; }

bool is_ascii(std::string_view text) {
  for (unsigned char ch : text) {
    if (ch >= 0x80) return false;
  }
  return true;
}

bool ends_with_bytes(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The shortest address suffix that no other PC ID of the same server ends with.
std::string address_suffix(const Contact& contact, const std::vector<Contact>& contacts) {
  const std::string_view address = contact.address;
  const std::size_t len = address.size();
  if (len <= 4) return std::string(address);
  std::size_t n = 4;
  if (is_ascii(address)) {
    for (;;) {
      const std::string_view tail = address.substr(len - n);
      bool clash = false;
      for (const auto& other : contacts) {
        if (other.server == contact.server && other.address != address && other.address.size() >= n &&
            ends_with_bytes(other.address, tail)) {
          clash = true;
          break;
        }
      }
      if (!clash) break;
      n += 2;
      if (n >= len) return std::string(address);
    }
  }
  const std::size_t start = len - n;
  if (!is_utf8_boundary(address, start)) return std::string(address);
  return std::string(address.substr(start));
}

}  // namespace

Result<std::vector<Contact>> profile_parse_contacts(std::string_view text) {
  auto parsed = parse_json_strict(text, contact_rules());
  if (!parsed) return fail(std::move(parsed.error()));
  if (!parsed->is_array()) return fail("JSON 오류: 배열이 아님");
  std::vector<Contact> out;
  out.reserve(parsed->size());
  for (const auto& item : *parsed) {
    auto contact = contact_from_json(item);
    if (!contact) return fail(std::move(contact.error()));
    out.push_back(std::move(*contact));
  }
  return out;
}

Result<std::vector<Contact>> profile_read_contacts(const std::filesystem::path& dir) {
  auto bytes = profile_read_file(dir / kContactsFileName);
  if (!bytes) return fail(std::move(bytes.error()));
  if (!*bytes) return std::vector<Contact>();
  auto list = profile_parse_contacts(ByteView(**bytes).as_text());
  if (!list) return fail(std::move(list.error()));
  normalize_pin_order(*list);
  return list;
}

Result<std::vector<Contact>> profile_load_contacts() {
  auto dir = profile_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto lock = lock_profile();
  if (!lock) return fail(std::move(lock.error()));
  return profile_read_contacts(*dir);
}

std::string profile_contacts_to_json(const std::vector<Contact>& contacts) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& c : contacts) array.push_back(contact_to_json(c));
  return array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void normalize_pin_order(std::vector<Contact>& contacts) {
  std::uint64_t max = 0;
  for (const auto& c : contacts) {
    if (c.pin_order && *c.pin_order > max) max = *c.pin_order;
  }
  for (auto& c : contacts) {
    if (!c.favorite) {
      c.pin_order.reset();
    } else if (!c.pin_order) {
      if (max < std::numeric_limits<std::uint64_t>::max()) ++max;
      c.pin_order = max;
    }
  }
}

Status profile_record_contact_sealed(std::string_view server, std::string_view pc_id, std::string_view name,
                                     std::optional<std::string> sealed_login) {
  return change_contacts([&](std::vector<Contact>& list) {
    Contact fresh;
    fresh.server = std::string(server);
    fresh.address = std::string(pc_id);
    fresh.name = std::string(name);
    if (auto it = std::find_if(list.begin(), list.end(),
                               [&](const Contact& c) { return c.server == server && c.address == pc_id; });
        it != list.end()) {
      fresh.favorite = it->favorite;
      fresh.pin_order = it->pin_order;
      fresh.alias = std::move(it->alias);
      fresh.memo = std::move(it->memo);
      fresh.quality = it->quality;
      fresh.saved_login = std::move(it->saved_login);
      list.erase(it);
    }
    if (sealed_login) fresh.saved_login = std::move(sealed_login);
    list.insert(list.begin(), std::move(fresh));
  });
}

Status profile_record_contact(std::string_view server, std::string_view pc_id, std::string_view name,
                              const Password* verifier) {
  std::optional<std::string> sealed;
  if (verifier) {
    auto text = seal_saved_login(server, pc_id, *verifier);
    if (!text) return fail(std::move(text.error()));
    sealed = std::move(*text);
  }
  return profile_record_contact_sealed(server, pc_id, name, std::move(sealed));
}

Status profile_toggle_favorite_or_remove(std::string_view server, std::string_view address, bool remove) {
  return change_contacts([&](std::vector<Contact>& list) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const Contact& c) { return c.server == server && c.address == address; });
    if (it == list.end()) return;
    if (remove) {
      list.erase(it);
    } else {
      it->favorite = !it->favorite;
    }
  });
}

Status profile_forget_saved_login(std::string_view server, std::string_view address) {
  return change_contacts([&](std::vector<Contact>& list) {
    if (Contact* c = find_contact(list, server, address)) c->saved_login.reset();
  });
}

Status profile_set_contact_quality(std::string_view server, std::string_view address, QualityMode mode) {
  return change_contacts([&](std::vector<Contact>& list) {
    if (Contact* c = find_contact(list, server, address)) c->quality = mode;
  });
}

std::string shorten_for_display(std::string_view text, std::size_t width) {
  std::string line(text);
  for (char& ch : line) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  const auto starts = char_starts(line);
  const std::size_t count = starts.size() - 1;
  if (count <= width) return line;
  const std::size_t tail = width / 3;
  const std::size_t head = width >= tail + 1 ? width - tail - 1 : 0;
  std::string out = line.substr(0, starts[head]);
  out += "…";
  out += line.substr(starts[count - tail]);
  return out;
}

std::string profile_contact_label(const Contact& contact, const std::vector<Contact>& contacts, std::size_t width) {
  const std::string suffix = address_suffix(contact, contacts);
  std::string title;
  if (contact.alias.empty()) {
    title = contact.name;
  } else if (contact.alias == contact.name) {
    title = contact.alias;
  } else {
    title = contact.alias + " · " + contact.name;
  }
  const std::size_t reserved = char_count(suffix) + 4;
  const std::size_t room = width > reserved ? width - reserved : 0;
  const std::size_t limit = room >= 5 ? room : 4;
  std::string text;
  if (char_count(title) <= limit) {
    text = shorten_for_display(title, limit);
  } else if (!contact.alias.empty()) {
    text = shorten_for_display(contact.alias, limit);
  } else {
    text = shorten_for_display(contact.name, limit);
  }
  return text + " · …" + suffix;
}

ConnectionTitle profile_contact_label_for(std::string_view session, std::string_view server, std::string_view address,
                                          std::string_view computer) {
  ConnectionTitle out{.server = std::string(server), .address = std::string(address),
                      .session = std::string(session), .label = {}};
  auto list = profile_load_contacts();
  std::vector<Contact> contacts = list ? std::move(*list) : std::vector<Contact>();
  if (Contact* c = find_contact(contacts, server, address)) {
    out.label = profile_contact_label(*c, contacts, kTitleLabelWidth);
  } else {
    out.label = std::string(computer) + " · " + std::string(address);
  }
  return out;
}

Status profile_set_show_notes(bool on) {
  auto dir = profile_dir();
  if (!dir) return fail(std::move(dir.error()));
  auto lock = lock_profile();
  if (!lock) return fail(std::move(lock.error()));
  const auto path = *dir / kShowNotesFileName;
  if (on) return profile_atomic_write(path, "1");
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (::unlink(path.c_str()) != 0) return fail(last_os_error());
  return {};
}

bool profile_show_notes(const std::filesystem::path& dir) {
  struct stat st{};
  return ::stat((dir / kShowNotesFileName).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace tir
