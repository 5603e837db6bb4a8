// What the viewer's Qt picture widgets (the console viewer's and the support window's canvas)
// forward from a key, input-method or wheel event: the same records for both.
#pragma once

#include "platform/viewer_window.h"

class QInputMethodEvent;
class QKeyEvent;
class QWheelEvent;

namespace tir {

// A key the viewer knows becomes a key record with its modifiers; its text is typed as
// characters unless Ctrl or Alt makes it a chord.
void viewer_push_key_event(ViewerInputQueue& input, const QKeyEvent& e);
// An input method (Hangul) delivers what it composed as committed text.
void viewer_push_committed_text(ViewerInputQueue& input, const QInputMethodEvent& e);
// A vertical turn at the pointer; a purely horizontal one is not forwarded.
void viewer_push_wheel_event(ViewerInputQueue& input, const QWheelEvent& e);

}  // namespace tir
