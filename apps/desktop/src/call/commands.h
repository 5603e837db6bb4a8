// Session commands: one text line of the window, the console or the viewer.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/task.h"
#include "signaling/call_event.h"

namespace tir {

struct CallState;

// The answer to an empty line, an unknown word and a word the call's role or state does not
// accept (116 bytes with its line feed).
inline constexpr std::string_view kCommandHelpLine =
    "종료 exit | 목록 list | 제어 요청 request | 허용 control | 철회 revoke | 파일 send / receive / cancel\n";

// A command line split into its parts at runs of Unicode white space (the ideographic space and
// the no-break space separate words like a blank). `path` is the rest of the line after the
// target, trimmed, so a path with spaces names the file the user typed; a path without spaces
// loses any '"' at its start and end, a path with spaces one surrounding pair.
struct CommandLine {
  std::string word;
  std::string argument;
  std::string path;
};
CommandLine parse_command_line(std::string_view line);

// The participant whose peer id starts with `argument` when exactly one does; otherwise the
// argument as typed.
std::string resolve_target(const CallState& call, std::string_view argument);

// Runs one command line (without its line end). True continues, false ends the call normally;
// an error is the command's failure (the call goes on).
Task<Result<bool>> call_run_command(CallState& call, std::string_view line);

// A "send" or "receive" without a path opens the file dialog off the session's loop; its answer
// comes back as this event and the command goes on: nothing for a cancel, the transfer for a
// path (the participant looked up again, a pause since then refusing it), the dialog's error as
// the command's failure.
Task<Result<bool>> call_file_picked(CallState& call, ev::FilePicked picked);

}  // namespace tir
