// The main window as session control reaches it (platform/support_window.h): its state read from
// any thread out of a copy the window keeps current, its moves and shows posted to the window's
// thread, the desktop's stacking and keyboard asked of the X server.
#pragma once

#include <memory>

#include "platform/support_window.h"

namespace tir {

class MainWindow;

// Made on the window's thread; the window may go first (then it reads as hidden and ignores
// requests).
std::shared_ptr<SupportWindow> make_main_support_window(MainWindow& window);

}  // namespace tir
