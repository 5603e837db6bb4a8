// Clipboard settings: each side tells the other whether it shares its text clipboard and whether
// it takes part in one-step support ("clipboard-setting" on the control channel), and greets the
// peer's clipboard-files channel with "clip-hello".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/task.h"

namespace tir {

struct CallState;

// `send_clipboard_settings`: every participant with an open control channel that has not been
// served since `clipboard_announce` was last emptied gets the current setting.
Task<void> send_clipboard_settings(CallState& call);

// A "clipboard-setting" from a ready peer.
Task<void> receive_clipboard_setting(CallState& call, const std::string& peer_id, const nlohmann::json& msg);

// `send_clip_hello`: agent side only, while not paused and without a lease.
Task<void> send_clip_hello(CallState& call);

}  // namespace tir
