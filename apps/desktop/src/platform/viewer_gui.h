// The viewer window's GUI: Qt on the calling thread (the process's main thread), one viewer window
// hidden until the viewer opens it, and the work of the process on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/viewer_window.h"

namespace tir {

// The Windows virtual-key number of a Qt key the viewer forwards (letters and digits are their
// own ASCII codes); 0 for keys it does not know.
std::uint16_t viewer_virtual_key(int qt_key);

// DISPLAY names an X server that answers. Without one no GUI is built (building it would abort).
bool viewer_display_available();

// Runs the GUI event loop on the calling thread until `work`, started on a thread of its own with
// the window, has returned. The window's methods are safe from any thread.
void run_viewer_gui(const std::function<void(ViewerWindow&)>& work);

}  // namespace tir
