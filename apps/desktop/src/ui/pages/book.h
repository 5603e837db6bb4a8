// The contact book of the agent's window: the customer PCs of the current server with their
// history, the searchable list with its detail pane, the favourites strip of the connect page and
// the alias and memo editor. Pure: the book is built from loaded contacts and history, and each
// fill gives a table of control texts, states and marks for the pages to apply.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profile/contacts.h"
#include "profile/history.h"
#include "signaling/session_view.h"
#include "ui/pages/session_page.h"

namespace tir {

inline constexpr std::size_t kBookRows = 5;

struct Book {
  std::optional<Contact> editing;
  // Slots 0 and 1: the favourite cards of the connect page; 2 to 6: the five list rows.
  std::array<std::optional<std::size_t>, 7> rows{};
  std::map<std::string, std::vector<History>> index;  // per address, newest first
  std::vector<Contact> entries;                        // this server's contacts, in file order
  std::string search;
  std::optional<std::string> selected;  // address
  std::size_t strip_offset = 0;
  std::size_t first_row = 0;
  std::size_t filtered_count = 0;
  int edit_origin = 0;
  bool favourites_only = false;
  bool edit_from_connect_page = false;
  // Contact labels already made for this build of the book, by (entry, width): a label's PC ID
  // suffix is found among every contact, so a scroll step makes only the new row's.
  std::map<std::pair<std::size_t, std::size_t>, std::string> labels;
};

// What a fill shows.
struct BookModel {
  std::map<int, PageControl> controls;
  std::map<int, bool> marks;
  struct Scroll {
    int maximum = 0;
    int page = 0;
    int position = 0;
  };
  std::optional<Scroll> scroll;
};

// Fills entries and index for `server` (keeps every other field).
void book_build(Book& book, std::string_view server, const std::vector<Contact>& contacts,
                const std::vector<History>& history);
// The contacts of `server`, in file order.
std::vector<Contact> book_server_contacts(std::string_view server, const std::vector<Contact>& contacts);

// The typed search as kept: trimmed and lower-cased.
std::string book_search_text(std::string_view typed);
std::string book_lower(std::string_view text);
bool book_matches(const Contact& contact, std::string_view search);
// Entry indexes of the list page (search, favourites only and sorted when asked).
std::vector<std::size_t> book_filtered(const Book& book);
// Every favourite, sorted by pin order (entries without one first), stable.
std::vector<std::size_t> book_favourites(const Book& book);
// Alias, or the name when the alias is empty.
std::string book_display_name(const Contact& contact);
// Every CR and LF becomes one space.
std::string book_single_line(std::string_view text);

// The list page: clamps the first row, keeps or moves the selection, fills the slots.
BookModel book_fill_list(Book& book);
// The connect page: the reconnect card (for the PC connected last) and the favourites strip.
BookModel book_fill_strip(Book& book, const std::shared_ptr<const PeerLabel>& last, std::string_view server);
// Moves the first row so that the selection is visible.
void book_scroll_selection_into_view(Book& book);
// A scroll bar action on the list; true when the first row changed.
bool book_scroll(Book& book, int code, int position);

// Controls of the book that the command handling routes to it.
bool book_is_control_id(int id);

}  // namespace tir
