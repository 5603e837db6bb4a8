// The console modes' standard-input reader: each input line becomes a text command on
// the session's command channel.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/queue.h"
#include "base/utf8.h"
#include "signaling/call_event.h"

namespace tir {

// How reading ended.
enum class ReaderEnd {
  InputEnded,    // end of input, a read error or bytes that are not valid UTF-8
  ReceiverGone,  // a send failed: nobody receives commands any more
};

// Reads lines from `fd` until input ends and hands each one to `send`, which returns
// false once the receiver is gone. A line is the bytes up to and including the next
// line feed, or up to the end of input. The line feed is removed and then one carriage
// return if one ends the line; a last line without a line feed is passed unchanged; an
// empty line is passed as an empty text. A read error or a line that is not valid UTF-8
// ends reading without passing that line on. Interrupted reads are retried.
ReaderEnd read_command_lines(int fd, const std::function<bool(std::string)>& send);

// The body of the console modes' standard-input reader thread. Holds the standard-input
// lock while it reads, turns every line into a command event (blocking send), and after
// end of input, a read error or invalid UTF-8 sends the command "exit". When a send
// fails (the session no longer receives commands) it ends at once without sending more.
void run_stdin_reader(Sender<CallEvent> commands);

// The same over any file descriptor, without the standard-input lock (tests).
void run_command_reader(int fd, Sender<CallEvent> commands);

// The process-wide lock on standard input: whoever reads standard input holds it.
std::mutex& stdin_lock();

}  // namespace tir
