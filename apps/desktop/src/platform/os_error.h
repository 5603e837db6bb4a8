// Errors of operating-system calls, in the form "<system text> (os error <n>)".
#pragma once

#include <string>

#include "base/error.h"

namespace tir {

// The system's text for an errno value followed by " (os error <n>)".
std::string os_error_text(int err);
// An Error whose text is os_error_text(err).
Error os_error(int err);
// os_error for the current errno.
Error last_os_error();

}  // namespace tir
