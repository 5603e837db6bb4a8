#include "files/names.h"

#include <map>
#include <string>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/utf8.h"

namespace tir {

namespace {

inline constexpr std::string_view kBadNameText = "사용할 수 없는 파일 이름입니다. ";
inline constexpr std::string_view kPathTooLongText = "경로가 너무 깁니다.";

// Decodes the text into code points; invalid bytes become U+FFFD.
std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

void append(std::string& out, UChar32 c) {
  char buf[4];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, 4, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

bool is_control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_forbidden(UChar32 c) {
  switch (c) {
    case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return is_control(c);
  }
}

bool is_reserved_device(const std::string& up) {
  static const char* const kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* f : kFixed)
    if (up == f) return true;
  if (up.size() < 4) return false;
  const std::string_view head(up.data(), 3);
  if (head != "COM" && head != "LPT") return false;
  const std::string_view tail(up.data() + 3, up.size() - 3);
  if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
  return tail == "\u00B9" || tail == "\u00B2" || tail == "\u00B3";
}

bool component_ok(std::string_view comp) {
  // Device names: the part before the first dot, trailing white space removed, upper-cased.
  std::string_view stem = comp.substr(0, comp.find('.'));
  auto cps = code_points(stem);
  while (!cps.empty() && u_isUWhiteSpace(cps.back())) cps.pop_back();
  std::string trimmed;
  for (UChar32 c : cps) append(trimmed, c);
  if (is_reserved_device(upper_full(trimmed))) return false;
  if (comp.empty()) return false;
  if (comp.back() == ' ' || comp.back() == '.') return false;
  for (UChar32 c : code_points(comp))
    if (is_forbidden(c)) return false;
  std::string lower(comp);
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (lower.ends_with(".part") && lower.find(".tir-") != std::string::npos) return false;
  return true;
}

}  // namespace

std::string upper_full(std::string_view utf8) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

Status files_check_relative_path(std::string_view path) {
  if (path.size() > kMaxPathBytes) return fail(std::string(kPathTooLongText));
  std::vector<std::string_view> comps;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    comps.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (comps.size() > kMaxPathComponents) return fail(std::string(kPathTooLongText));
  for (auto comp : comps)
    if (!component_ok(comp)) return fail(std::string(kBadNameText) + std::string(comp));
  return {};
}

Status batch_check_manifest(const std::vector<Entry>& items) {
  if (items.empty() || items.size() > kMaxListItems) return fail("묶음 항목 수를 확인하세요 (최대 4096개).");
  std::size_t total = 0;
  std::map<std::string, bool> seen;  // upper-cased path -> directory
  for (const auto& e : items) {
    total += e.path.size();
    if (total > kMaxListPathBytes) return fail("파일 목록이 너무 큽니다.");
    if (auto r = files_check_relative_path(e.path); !r) return r;
    if (e.size > kMaxFileBytes || (e.directory && e.size != 0)) return fail("파일당 최대 256 MiB입니다. " + e.path);
    auto [it, fresh] = seen.emplace(upper_full(e.path), e.directory);
    if (!fresh) return fail("중복된 저장 경로입니다. " + e.path);
  }
  for (const auto& [key, dir] : seen) {
    for (std::size_t i = key.find('/'); i != std::string::npos; i = key.find('/', i + 1)) {
      auto it = seen.find(key.substr(0, i));
      if (it != seen.end() && !it->second) return fail("파일과 폴더의 이름이 겹칩니다. " + key);
    }
  }
  return {};
}

std::string files_printable_name(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (UChar32 c : code_points(text)) {
    if (is_control(c)) continue;
    if (kept == limit) break;
    append(out, c);
    ++kept;
  }
  return out;
}

std::string files_display_name(std::string_view text) {
  std::string out;
  for (UChar32 c : code_points(text)) {
    if (is_control(c) || c == 0x2028 || c == 0x2029 || u_charType(c) == U_FORMAT_CHAR) continue;
    append(out, c);
  }
  return out;
}

bool file_name_has_forbidden_chars(std::string_view text) {
  for (UChar32 c : code_points(text))
    if (is_forbidden(c) || c == '/') return true;
  return false;
}

std::string parse_sha256_lower(std::string_view text) {
  if (text.size() != 64) return {};
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return out;
}

std::string cut_utf8(std::string_view name, std::size_t bytes) {
  return std::string(name.substr(0, utf8_cut_length(name, bytes)));
}

}  // namespace tir
