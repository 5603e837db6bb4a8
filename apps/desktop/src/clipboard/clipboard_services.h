// The clipboard half of session control's services (call/file_step.h `ClipboardServices`) over
// the process's clipboard: the text clipboard and the file clipboard.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call/call_state.h"
#include "call/file_step.h"
#include "platform/clipboard.h"
#include "platform/file_manager.h"

namespace tir {

// What the file clipboard uses besides the clipboard.
struct FileClipboardParts {
  // Its transfer record; none: file-clipboard traffic is dropped and pastes fail.
  std::unique_ptr<ClipboardTransferRecord> record;
  // Checks the paths of a file list from the clipboard (`files_read_drop_list`); none: taken as
  // they are.
  std::function<Result<std::vector<std::string>>(const std::vector<std::string>&)> check_paths;
  // The folder or selection of the file manager in front; none: `file_manager_query`.
  std::function<Result<std::vector<std::string>>(FileManagerMode)> query;
};

// The services of one call; `clipboard` null: the stand-in that never reads or writes.
std::shared_ptr<ClipboardServices> make_clipboard_services(const FileServicesContext& ctx,
                                                           std::shared_ptr<Clipboard> clipboard,
                                                           FileClipboardParts parts = {});

}  // namespace tir
