// The file clipboard's transfer record (call/file_step.h `ClipboardTransferRecord`) over a
// `FileTransfers` record of its own.
#pragma once

#include <memory>

#include "call/call_state.h"
#include "call/file_step.h"
#include "files/jobs.h"

namespace tir {

std::unique_ptr<ClipboardTransferRecord> make_clipboard_transfer_record(FilesContext ctx);
// The same for a call (the clipboard services' factory hook).
std::unique_ptr<ClipboardTransferRecord> make_call_clipboard_transfer_record(const FileServicesContext& ctx);

}  // namespace tir
