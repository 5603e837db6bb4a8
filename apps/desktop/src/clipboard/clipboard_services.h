// The clipboard half of session control's services (call/file_step.h `ClipboardServices`) over
// the process's clipboard.
#pragma once

#include <memory>

#include "call/call_state.h"
#include "call/file_step.h"
#include "platform/clipboard.h"

namespace tir {

// The services of one call; `clipboard` null: the stand-in that never reads or writes.
std::shared_ptr<ClipboardServices> make_clipboard_services(const FileServicesContext& ctx,
                                                           std::shared_ptr<Clipboard> clipboard);

}  // namespace tir
