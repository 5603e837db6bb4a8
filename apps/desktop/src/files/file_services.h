// The file-transfer services behind session control's `FileServices` seam: one `FileTransfers`
// record per participant, kept from the set-up of its peer link until it is removed or the call
// ends.
#pragma once

#include <memory>

#include "call/call_state.h"
#include "call/file_step.h"
#include "files/transfers.h"

namespace tir {

std::shared_ptr<FileServices> make_file_services(FilesContext ctx);
// The same for a call (the call state's factory hook).
std::shared_ptr<FileServices> make_call_file_services(FileServicesContext ctx);

}  // namespace tir
