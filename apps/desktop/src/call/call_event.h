// The element of a session's command channel: everything that reaches session control
// besides server messages (text commands, data-channel traffic, viewer and task outcomes).
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tir {

class DataChannel;  // a WebRTC data channel of a peer link (rtc/)

namespace ev {

// One text command line (console reader, main window, viewer), without its line end.
struct Command {
  std::string line;
};

// "input-v1" (is_files false) or "files-v1" (is_files true) opened for a peer.
struct ChannelReady {
  std::string peer_id;
  bool is_files = false;
  std::shared_ptr<DataChannel> channel;
};

// A message received on "input-v1" or "files-v1" (at most 16,384 bytes).
struct ChannelMessage {
  std::string peer_id;
  bool is_files = false;
  bool is_string = false;
  std::vector<unsigned char> data;
};

// "clipboard-files-v1" opened for a peer.
struct ClipboardChannelReady {
  std::string peer_id;
  std::shared_ptr<DataChannel> channel;
};

// A message received on "clipboard-files-v1"; the channel is held weakly for answers.
struct ClipboardChannelMessage {
  std::string peer_id;
  bool is_string = false;
  std::vector<unsigned char> data;
  std::weak_ptr<DataChannel> channel;
};

// The viewer window could not be opened or ended; the text says why.
struct ViewerClosed {
  std::string text;
};

// Outcome of applying a remote description and negotiating a local one for a peer.
struct DescriptionOutcome {
  std::string peer_id;
  // {"type":..., "sdp":...} on success.
  Result<nlohmann::json> description;
};

}  // namespace ev

// Session control adds its own kinds here as it grows.
using CallEvent = std::variant<ev::Command, ev::ChannelReady, ev::ChannelMessage, ev::ClipboardChannelReady,
                               ev::ClipboardChannelMessage, ev::ViewerClosed, ev::DescriptionOutcome>;

}  // namespace tir
