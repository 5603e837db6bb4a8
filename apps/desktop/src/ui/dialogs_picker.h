// Session control's file dialogs, for a file command given without a path. Kept apart from the
// Qt-facing dialog header: include it before any Qt header (session control's headers use names
// Qt takes as keywords).
#pragma once

#include "call/control_state.h"

namespace tir {

// The folder picker "묶음을 저장할 폴더 선택", the save dialog "받을 파일 저장", the open dialog
// "보낼 파일 선택". It waits for the user: call it from the blocking pool, never from the session
// loop.
FilePicker ui_file_picker();

}  // namespace tir
