// The child processes of a process, from /proc (the children files of each of its threads).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <set>
#include <string>

namespace tir::testing {

inline std::set<pid_t> child_processes(pid_t pid) {
  std::set<pid_t> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(dir + "/" + e->d_name + "/children");
    for (pid_t p; in >> p;) out.insert(p);
  }
  ::closedir(d);
  return out;
}

}  // namespace tir::testing
