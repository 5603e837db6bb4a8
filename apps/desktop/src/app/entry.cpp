#include "app/entry.h"

#include <cstdio>

namespace tir {
int process_entry(int, char**) {
  std::fputs("Error: not built yet\n", stderr);
  return 1;
}
}  // namespace tir
