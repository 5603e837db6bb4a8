#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

namespace tir {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = ::strerror_r(err, buf, sizeof buf);
  std::string out = text ? text : "Unknown error";
  out += " (os error ";
  out += std::to_string(err);
  out += ')';
  return out;
}

Error os_error(int err) { return Error(os_error_text(err)); }

Error last_os_error() { return os_error(errno); }

}  // namespace tir
