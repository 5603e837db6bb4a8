// The mark of a window of this process where local typing happens (an edit control of the
// viewer has the keyboard): the clipboard then does not count the window as the program's own
// UI in front, so the text and file clipboards leave the user's typing alone.
#pragma once

#include <cstdint>

namespace tir {

// Sets or removes the X property "Tirnavelo.LocalInput" on the top-level X window `window` of
// this process. Nothing happens without a display or for a window that does not exist.
void set_local_input_mark(std::uint64_t window, bool on);

}  // namespace tir
