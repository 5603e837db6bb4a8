#include "ui/pages/book.h"

#include <algorithm>
#include <set>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.h"
#include "profile/device.h"
#include "ui/control_factory.h"

namespace tir {

namespace {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) {
    const auto ch = utf8_decode(text, at);
    at += ch.size == 0 ? 1 : ch.size;
  }
  return n;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t at = 0; at < text.size();) {
    const auto ch = utf8_decode(text, at);
    const std::size_t step = ch.size == 0 ? 1 : ch.size;
    if (ch.size != 0 && is_unicode_white_space(ch.code_point)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(at, step));
    }
    at += step;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string label(std::size_t entry, Book& book, std::size_t width) {
  auto [it, fresh] = book.labels.try_emplace({entry, width});
  if (fresh) it->second = shown_text(profile_contact_label(book.entries[entry], book.entries, width));
  return it->second;
}

// Stable, by pin order, entries without one first.
void sort_by_pin(std::vector<std::size_t>& list, const Book& book) {
  std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
    const auto& pa = book.entries[a].pin_order;
    const auto& pb = book.entries[b].pin_order;
    if (!pa || !pb) return !pa && pb.has_value();
    return *pa < *pb;
  });
}

std::string card_id_range(std::size_t first, std::size_t last, std::size_t count) {
  return std::to_string(first) + "–" + std::to_string(last) + " / " + std::to_string(count) + "대";
}

}  // namespace

std::vector<Contact> book_server_contacts(std::string_view server, const std::vector<Contact>& contacts) {
  std::vector<Contact> out;
  for (const auto& c : contacts)
    if (c.server == server) out.push_back(c);
  return out;
}

void book_build(Book& book, std::string_view server, const std::vector<Contact>& contacts,
                const std::vector<History>& history) {
  book.entries = book_server_contacts(server, contacts);
  book.labels.clear();
  book.index.clear();
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& h : history) {
    if (h.server != server) continue;
    if (!seen.emplace(h.address, h.session).second) continue;
    book.index[h.address].push_back(h);
  }
  for (auto& [address, list] : book.index) std::reverse(list.begin(), list.end());
}

std::string book_lower(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string book_search_text(std::string_view typed) { return book_lower(trim_white_space(typed)); }

namespace {

bool matches_words(const Contact& c, const std::vector<std::string>& words) {
  if (words.empty()) return true;
  const std::string fields[] = {book_lower(c.name), book_lower(c.alias), book_lower(c.address), book_lower(c.memo)};
  for (const auto& w : words) {
    bool found = false;
    for (const auto& f : fields)
      if (f.find(w) != std::string::npos) {
        found = true;
        break;
      }
    if (!found) return false;
  }
  return true;
}

}  // namespace

bool book_matches(const Contact& c, std::string_view search) { return matches_words(c, split_words(search)); }

std::vector<std::size_t> book_filtered(const Book& book) {
  std::vector<std::size_t> out;
  out.reserve(book.entries.size());
  const auto words = split_words(book.search);
  for (std::size_t i = 0; i < book.entries.size(); ++i) {
    if (book.favourites_only && !book.entries[i].favorite) continue;
    if (!matches_words(book.entries[i], words)) continue;
    out.push_back(i);
  }
  if (book.favourites_only) sort_by_pin(out, book);
  return out;
}

std::vector<std::size_t> book_favourites(const Book& book) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < book.entries.size(); ++i)
    if (book.entries[i].favorite) out.push_back(i);
  sort_by_pin(out, book);
  return out;
}

std::string book_display_name(const Contact& c) { return c.alias.empty() ? c.name : c.alias; }

std::string book_single_line(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch == '\r' || ch == '\n') ch = ' ';
  return out;
}

BookModel book_fill_list(Book& book) {
  BookModel m;
  auto& c = m.controls;
  const auto list = book_filtered(book);
  book.filtered_count = list.size();
  const std::size_t max_first = list.size() > kBookRows ? list.size() - kBookRows : 0;
  book.first_row = std::min(book.first_row, max_first);
  const std::size_t end = std::min(list.size(), book.first_row + kBookRows);

  bool selected_visible = false;
  for (std::size_t i = book.first_row; i < end; ++i)
    if (book.selected && book.entries[list[i]].address == *book.selected) selected_visible = true;
  if (!selected_visible) {
    if (book.first_row < end) {
      book.selected = book.entries[list[book.first_row]].address;
    } else {
      book.selected.reset();
    }
  }

  const std::size_t visible = end - book.first_row;
  std::string title = book.favourites_only ? "즐겨찾기" : "최근 접속";
  title += "    ";
  title += list.empty() ? std::string("0대") : card_id_range(book.first_row + 1, book.first_row + visible, list.size());
  c[235].text = std::move(title);

  std::size_t whole_matches = 0;
  if (!book.search.empty() && list.empty() && book.favourites_only) {
    const auto words = split_words(book.search);
    for (const auto& e : book.entries)
      if (matches_words(e, words)) ++whole_matches;
  }
  if (!book.favourites_only) {
    c[231].text = "즐겨찾기만 보기";
  } else if (list.empty() && !book.search.empty() && whole_matches > 0) {
    c[231].text = "전체에서 " + std::to_string(whole_matches) + "대 보기";
  } else {
    c[231].text = "최근 접속 전체 보기";
  }

  c[237].shown = list.empty();
  if (list.empty()) {
    c[237].text = !book.search.empty()     ? "검색 결과가 없습니다."
                  : book.favourites_only ? "즐겨찾기에 추가한 PC가 없습니다."
                                           : "연결에 성공한 고객 PC가 여기에 표시됩니다.";
  }
  c[238].shown = list.size() > kBookRows;
  if (list.size() > kBookRows)
    m.scroll = BookModel::Scroll{static_cast<int>(list.size()) - 1, static_cast<int>(kBookRows),
                                 static_cast<int>(book.first_row)};

  for (std::size_t k = 0; k < kBookRows; ++k) {
    const int star = 322 + 10 * static_cast<int>(k);
    const int label_id = 323 + 10 * static_cast<int>(k);
    const std::size_t at = book.first_row + k;
    if (at < end) {
      const Contact& e = book.entries[list[at]];
      book.rows[2 + k] = list[at];
      c[star].shown = true;
      c[label_id].shown = true;
      c[star].text = e.favorite ? "★" : "☆";
      c[label_id].text = label(list[at], book, 20);
      m.marks[label_id] = book.selected && e.address == *book.selected;
    } else {
      book.rows[2 + k].reset();
      c[star].shown = false;
      c[label_id].shown = false;
      m.marks[label_id] = false;
    }
  }

  const bool detail = visible > 0;
  for (int id : {174, 260, 261, 262, 263, 264, 265, 266, 267}) c[id].shown = detail;
  if (detail && book.selected) {
    auto it = std::find_if(book.entries.begin(), book.entries.end(),
                           [&](const Contact& e) { return e.address == *book.selected; });
    if (it != book.entries.end()) {
      const Contact& e = *it;
      const std::string name = book_display_name(e);
      c[174].text = shown_text(shorten_for_display(name, 15));
      c[261].text = e.address;
      c[260].text = e.memo.empty() ? std::string("등록된 PC 메모가 없습니다.") : shown_text(e.memo, true);
      auto hist = book.index.find(e.address);
      const bool has_history = hist != book.index.end() && !hist->second.empty();
      c[267].text = "최근 접속   " + (has_history ? hist->second.front().time : std::string("기록 없음"));
      c[262].text = e.saved_login ? "저장한 장치 비밀번호 사용" : "고객에게 화면 공유 승인 요청";
      c[266].text = "이력 " + std::to_string(has_history ? hist->second.size() : 0) + "건";
      c[263].text = char_count(name) > 9 ? std::string("이 PC에 연결") : shown_text(name) + "에 연결";
    }
  }
  return m;
}

BookModel book_fill_strip(Book& book, const std::shared_ptr<const PeerLabel>& last, std::string_view server) {
  BookModel m;
  auto& c = m.controls;
  bool card = false;
  if (last && last->server == server && is_pc_id(last->address)) {
    for (std::size_t i = 0; i < book.entries.size(); ++i) {
      const auto& e = book.entries[i];
      if (e.server == last->server && e.address == last->address) {
        c[271].text = label(i, book, 19) + " 다시 연결";
        card = true;
        break;
      }
    }
  }
  c[271].shown = card;

  const auto favs = book_favourites(book);
  const std::size_t count = favs.size();
  book.strip_offset = std::min(book.strip_offset, count >= 2 ? count - 2 : 0);
  const std::size_t last_shown = std::min(count, book.strip_offset + 2);
  c[234].text = count == 0 ? std::string("즐겨찾기")
                           : "즐겨찾기    " + card_id_range(book.strip_offset + 1, last_shown, count);
  c[236].shown = count == 0;
  c[232].enabled = book.strip_offset > 0;
  c[233].enabled = book.strip_offset + 2 < count;
  for (std::size_t k = 0; k < 2; ++k) {
    const int base = 300 + 10 * static_cast<int>(k);
    const std::size_t at = book.strip_offset + k;
    const bool filled = at < count;
    book.rows[k] = filled ? std::optional<std::size_t>(favs[at]) : std::nullopt;
    for (int j = 0; j < 6; ++j) c[base + j].shown = filled;
    if (filled) {
      const Contact& e = book.entries[favs[at]];
      c[base].text = label(favs[at], book, 20);
      c[base + 1].text = shown_text(book_single_line(e.memo));
      c[base + 2].text = e.favorite ? "★" : "☆";
    }
  }
  return m;
}

void book_scroll_selection_into_view(Book& book) {
  if (!book.selected) return;
  const auto list = book_filtered(book);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (book.entries[list[i]].address != *book.selected) continue;
    if (i < book.first_row || i >= book.first_row + kBookRows) book.first_row = i;
    return;
  }
}

bool book_scroll(Book& book, int code, int position) {
  const long long count = static_cast<long long>(book.filtered_count);
  long long first = static_cast<long long>(book.first_row);
  switch (code) {
    case kSbLineUp: first -= 1; break;
    case kSbLineDown: first += 1; break;
    case kSbPageUp: first -= static_cast<long long>(kBookRows); break;
    case kSbPageDown: first += static_cast<long long>(kBookRows); break;
    case kSbThumbTrack:
    case kSbThumbPosition: first = position; break;
    case kSbTop: first = 0; break;
    case kSbBottom: first = count; break;
    default: return false;
  }
  const long long top = std::max(0LL, count - static_cast<long long>(kBookRows));
  first = std::clamp(first, 0LL, top);
  if (static_cast<std::size_t>(first) == book.first_row) return false;
  book.first_row = static_cast<std::size_t>(first);
  return true;
}

bool book_is_control_id(int id) {
  if (id == 160 || id == 164 || id == 231 || id == 232 || id == 233 || (id >= 263 && id <= 266)) return true;
  return id >= 300 && id <= 369 && (id - 300) % 10 < 6;
}

}  // namespace tir
