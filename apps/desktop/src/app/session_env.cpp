#include "app/session_env.h"

#include <utility>

#include "call/session_control_impl.h"
#include "clipboard/clipboard_services.h"
#include "files/clipboard_record.h"
#include "files/file_services.h"
#include "files/prepare.h"

namespace tir {

SessionEnv program_session_env(PlatformSet platform, BlockingPool& blocking, std::string target,
                               std::optional<WatchSender<std::optional<DisplayList>>> display_list) {
  CallEnv call_env;
  call_env.platform = std::move(platform);
  call_env.blocking = &blocking;
  call_env.target = std::move(target);
  call_env.display_list = std::move(display_list);
  call_env.file_services = make_call_file_services;
  call_env.clipboard_services = [clipboard = call_env.platform.clipboard](const FileServicesContext& ctx) {
    FileClipboardParts parts;
    parts.record = make_call_clipboard_transfer_record(ctx);
    parts.check_paths = files_read_drop_list;
    return make_clipboard_services(ctx, clipboard, std::move(parts));
  };
  SessionEnv env;
  env.call_state_new = make_call_state_factory(std::move(call_env));
  env.blocking = &blocking;
  return env;
}

}  // namespace tir
