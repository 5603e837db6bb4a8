#include "platform/clipboard.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace tir {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

bool local_host(std::string_view host) {
  if (host.empty() || iequals(host, "localhost")) return true;
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return false;
  return iequals(host, std::string_view(name.data()));
}

// The lines of a list, without their CR; empty lines and, in a uri-list, comments left out.
std::vector<std::string_view> list_lines(std::string_view data, bool comments) {
  std::vector<std::string_view> out;
  while (!data.empty()) {
    const auto end = data.find('\n');
    std::string_view line = data.substr(0, end);
    data = end == std::string_view::npos ? std::string_view{} : data.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || (comments && line.front() == '#')) continue;
    out.push_back(line);
  }
  return out;
}

// One absolute local path from a file: URI; none when it is anything else.
std::optional<std::string> file_uri_path(std::string_view text) {
  auto u = boost::urls::parse_uri(text);
  if (!u || u->scheme_id() != boost::urls::scheme::file) return std::nullopt;
  if (u->has_query() || u->has_fragment()) return std::nullopt;
  if (u->has_authority()) {
    if (u->has_userinfo() || u->has_port()) return std::nullopt;
    if (!local_host(u->encoded_host().decode())) return std::nullopt;
  }
  std::string path = u->path();
  if (path.empty() || path.front() != '/') return std::nullopt;
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace

bool uri_list_has_file_uri(std::string_view data) {
  for (auto line : list_lines(data, true)) {
    if (line.size() >= 5 && iequals(line.substr(0, 5), "file:")) return true;
  }
  return false;
}

std::string format_clipboard_file_list(const std::vector<std::string>& paths, bool gnome) {
  // Everything but unreserved characters and "/" is percent-encoded, so no name can add, split or
  // end a line.
  static constexpr boost::urls::grammar::lut_chars kKept = boost::urls::unreserved_chars + '/';
  std::string out = gnome ? "copy" : "";
  for (const auto& path : paths) {
    if (gnome) out += '\n';
    out += "file://";
    out += boost::urls::encode(path, kKept);
    if (!gnome) out += "\r\n";
  }
  return out;
}

Result<std::vector<std::string>> parse_clipboard_file_list(std::string_view data, bool gnome) {
  auto lines = list_lines(data, !gnome);
  if (gnome) {
    // "copy" or "cut" first; a cut is read as a copy (the source stays where it is).
    if (lines.empty() || (lines.front() != "copy" && lines.front() != "cut")) return fail(std::string(kUnreadablePathsText));
    lines.erase(lines.begin());
  }
  if (lines.size() > kClipboardMaxPaths) return fail(std::string(kSplitSelectionText));
  if (lines.empty()) return fail(std::string(kUnreadablePathsText));
  std::vector<std::string> paths;
  paths.reserve(lines.size());
  for (auto line : lines) {
    auto path = file_uri_path(line);
    if (!path) return fail(std::string(kUnreadablePathsText));
    paths.push_back(std::move(*path));
  }
  return paths;
}

Status clipboard_write_text(std::string text, std::string_view owner_class) {
  auto clipboard = process_clipboard();
  if (!clipboard) return fail(std::string(kClipboardBusyText));
  auto written = clipboard->write_text(std::move(text), owner_class);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace tir
