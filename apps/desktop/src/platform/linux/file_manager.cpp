#include "platform/file_manager.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/json.h"
#include "platform/env.h"

#ifndef TIR_TEST_FILE_MANAGER_BUILD
#define TIR_TEST_FILE_MANAGER_BUILD 0
#endif

namespace tir {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

constexpr std::array<std::string_view, 14> kFileManagers = {
    "Nautilus", "org.gnome.Nautilus", "Nemo",      "Caja",      "Thunar",  "Pcmanfm",   "pcmanfm-qt",
    "dolphin",  "konqueror",          "krusader",  "Doublecmd", "Spacefm", "Io.elementary.files", "Peony"};

#if TIR_TEST_FILE_MANAGER_BUILD
// The scripted file manager: {"class", "folder", "selection", "error"}, read on every call.
std::optional<nlohmann::json> fake() {
  const auto path = env_var("TIR_TEST_FILE_MANAGER");
  if (!path || path->empty()) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}
#endif

}  // namespace

bool is_file_manager_class(std::string_view wm_class) {
  if (wm_class.empty()) return false;
#if TIR_TEST_FILE_MANAGER_BUILD
  if (auto f = fake()) {
    auto it = f->find("class");
    if (it != f->end() && it->is_string() && it->get_ref<const std::string&>() == wm_class) return true;
  }
#endif
  return std::any_of(kFileManagers.begin(), kFileManagers.end(), [&](std::string_view c) { return iequals(c, wm_class); });
}

Result<std::vector<std::string>> file_manager_query(FileManagerMode mode) {
#if TIR_TEST_FILE_MANAGER_BUILD
  if (auto f = fake()) {
    if (auto it = f->find("error"); it != f->end() && it->is_string()) return fail(it->get<std::string>());
    if (mode == FileManagerMode::Folder) {
      auto it = f->find("folder");
      if (it == f->end() || !it->is_string()) return fail(std::string(kNoActiveFolderText));
      const auto& folder = it->get_ref<const std::string&>();
      if (folder.empty() || folder.front() != '/') return fail(std::string(kPlainFolderText));
      return std::vector<std::string>{folder};
    }
    auto it = f->find("selection");
    if (it == f->end() || !it->is_array()) return fail(std::string(kNoActiveFolderText));
    if (it->empty() || it->size() > kFileManagerMaxSelection) return fail(std::string(kSelectItemsText));
    std::vector<std::string> paths;
    for (const auto& p : *it) {
      if (!p.is_string()) return fail(std::string(kNoActiveFolderText));
      paths.push_back(p.get<std::string>());
    }
    return paths;
  }
#endif
  (void)mode;
  return fail(std::string(kNoActiveFolderText));
}

}  // namespace tir
