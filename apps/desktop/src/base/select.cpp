#include "base/select.h"

#include <random>

namespace tir {

std::size_t random_start(std::size_t n) {
  if (n <= 1) return 0;
  thread_local std::minstd_rand gen{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(gen);
}

}  // namespace tir
