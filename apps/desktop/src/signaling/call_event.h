// The element of a session's command channel: everything that reaches session control
// besides server messages (text commands, data-channel traffic, viewer and task outcomes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tir {

class MessageChannel;  // a data channel of a peer link (rtc/message_channel.h)
struct FileOffer;       // a pending single-file offer (file transfer)
struct BatchOffer;      // a pending batch request (file transfer)

namespace ev {

// One text command line (console reader, main window, viewer), without its line end.
struct Command {
  std::string line;
};

// "input-v1" (is_files false) or "files-v1" (is_files true) opened for a peer.
struct ChannelReady {
  std::string peer_id;
  bool is_files = false;
  std::shared_ptr<MessageChannel> channel;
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
  std::shared_ptr<MessageChannel> channel;
};

// A message received on "clipboard-files-v1"; the channel is held weakly for answers.
struct ClipboardChannelMessage {
  std::string peer_id;
  bool is_string = false;
  std::vector<unsigned char> data;
  std::weak_ptr<MessageChannel> channel;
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
  // Which of the peer's links produced it (a link that has since been replaced must not answer
  // for its successor).
  std::uint64_t link = 0;
};

// The clipboard-owner thread: Explorer first asked for the contents of offered virtual files.
struct VirtualFilesRequested {
  std::uint64_t offer_id = 0;
};

// The viewer asks for a key frame of the stream with this media SSRC.
struct KeyFrameRequest {
  std::uint32_t media_ssrc = 0;
};

// The viewer selected a monitor of the customer PC.
struct SelectMonitor {
  std::string monitor_id;
};

// An input event of the viewer (forwarded to the customer PC on the control channel).
struct ViewerInput {
  nlohmann::json value;
};

// A request of the viewer's tool panel and menus (forwarded on the control channel).
struct ViewerRequest {
  nlohmann::json value;
};

// A file request of the window for one participant: send local files, accept the pending
// single-file offer into a folder, or accept the pending batch request into a folder. The offer
// and batch are the shared references the window showed.
struct FileRequest {
  enum class Kind { Send, AcceptOffer, AcceptBatch };
  std::string peer_id;
  Kind kind = Kind::Send;
  std::vector<std::string> paths;  // Send
  std::shared_ptr<const FileOffer> offer;   // AcceptOffer
  std::shared_ptr<const BatchOffer> batch;  // AcceptBatch
  std::string folder;                       // AcceptOffer, AcceptBatch
};

// A data channel of a peer was closed on this side; the text says why (for the status and the
// error line).
struct ChannelFailed {
  std::string peer_id;
  std::string label;
  std::string text;
};

// A profile write of the session (history line, contact) failed: the notice for the status
// text, and the error that ends the session when the failure must end it.
struct ProfileJobFailed {
  std::string notice;
  std::optional<Error> end_error;
};

// The answer of the file dialog that a "send" or "receive" command without a path opened: the
// command goes on with the chosen path (none: the user cancelled) or fails with the dialog's error.
struct FilePicked {
  std::string word;    // "send" or "receive"
  std::string target;  // the participant the command named
  Result<std::optional<std::string>> chosen;
};

}  // namespace ev

// Session control adds its own kinds here as it grows.
using CallEvent = std::variant<ev::Command, ev::ChannelReady, ev::ChannelMessage, ev::ClipboardChannelReady,
                               ev::ClipboardChannelMessage, ev::ViewerClosed, ev::DescriptionOutcome,
                               ev::VirtualFilesRequested, ev::KeyFrameRequest, ev::SelectMonitor, ev::ViewerInput,
                               ev::ViewerRequest, ev::ProfileJobFailed, ev::FileRequest, ev::ChannelFailed,
                               ev::FilePicked>;

}  // namespace tir
