#include "platform/host_exe.h"

#include <unistd.h>

#include <mutex>
#include <string>

namespace tir {
namespace {

bool equals_ascii_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// The full path of the running executable; empty when it cannot be read.
std::string executable_path() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);  // the path may have been cut: grow until it fits
  }
}

}  // namespace

bool is_installed_host_file_name(std::string_view final_component) {
  return equals_ascii_ignore_case(final_component, kInstalledHostFileName) ||
         equals_ascii_ignore_case(final_component, kInstalledHostFileNameExe);
}

bool is_installed_host_exe() {
  static std::once_flag once;
  static bool flag = false;
  std::call_once(once, [] {
    const std::string path = executable_path();
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                            : std::string_view(path).substr(slash + 1);
    flag = !name.empty() && is_installed_host_file_name(name);
  });
  return flag;
}

}  // namespace tir
