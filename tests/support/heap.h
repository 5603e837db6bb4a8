// How much the process's heap holds right now (glibc's own count: small chunks in use plus
// mapped large ones). Tests compare it before and after pushing past a bound.
#pragma once

#include <malloc.h>

#include <cstddef>

namespace tir::test {

inline std::size_t heap_in_use() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace tir::test
