// The file-transfer services behind session control's `FileServices` seam: one `FileTransfers`
// record per participant, kept from the set-up of its peer link until it is removed or the call
// ends.
#pragma once

#include <memory>

#include "call/call_state.h"
#include "call/file_step.h"
#include "files/transfers.h"

namespace tir {

// The transfers' context inside a call: its clock, blocking pool and wake-up, data tasks on its
// executor (the pool's without one), and status and failure lines on its console as whole lines.
FilesContext files_context_of_call(const FileServicesContext& in);

std::shared_ptr<FileServices> make_file_services(FilesContext ctx);
// The same for a call (the call state's factory hook).
std::shared_ptr<FileServices> make_call_file_services(FileServicesContext ctx);

}  // namespace tir
