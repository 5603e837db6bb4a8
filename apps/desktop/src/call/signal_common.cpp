#include "call/signal_common.h"

namespace tir {
bool is_access_code(std::string_view text) noexcept {
  if (text.size() != 8) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace tir
