// The session page's status and buttons, the participants drop-down and the file actions' pure
// parts: every text, visibility and enabled state of the session page (and the few sidebar,
// header and footer controls that follow the session) computed from a copy of the session view
// and the window's flags. No widget here: the result is a table per control id that the pages
// apply to the window, comparing before each change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signaling/session_view.h"

namespace tir {

// What one control should show; absent members are left as they are.
struct PageControl {
  std::optional<std::string> text;
  std::optional<bool> shown;
  std::optional<bool> enabled;
  friend bool operator==(const PageControl&, const PageControl&) = default;
};

struct SessionPageInput {
  const SessionView* view = nullptr;  // null: no session runs
  bool customer = false;
  bool password_access = false;
  int page = 1;
  std::optional<std::string> selected;
  bool tray = false;
  bool ending = false;
  bool ending_confirmed = false;
  bool invite_mode = false;
  std::optional<std::string> offline_code;
  // The pending batch offer of the receive page: the party's key and the offer it showed.
  std::optional<std::string> pending_batch_key;
  std::shared_ptr<const BatchOffer> pending_batch;
  bool signed_in = false;  // a valid agent sign-in exists (the sidebar's sign-in button)
};

struct SessionPageModel {
  std::map<int, PageControl> controls;
  // Whether the one-request approval layout applies (the customer's single join request).
  bool approval_layout = false;
  bool ran = false;  // false: no session, nothing changes
};

// The rectangles of the approval layout (96-DPI units of the content area) and their fonts.
struct ApprovalPlace {
  int id;
  int x, y, w, h;
  int font;
};
const std::vector<ApprovalPlace>& approval_layout_places();

SessionPageModel session_page_model(const SessionPageInput& in);

// "1234  5678" for an 8-character ASCII code, else "----  ----".
std::string code_text(std::string_view code);

// The participants drop-down: its lines and the chosen line's index (-1 with no participants,
// where the one line "참가자 대기 중" shows), and the key the window keeps afterwards.
struct ParticipantLines {
  std::vector<std::string> lines;
  int chosen = -1;
  std::optional<std::string> kept;
};
ParticipantLines participant_lines(const SessionView& view, const std::optional<std::string>& kept);

// The line a key names, compared byte for byte; null without a key or a line.
const ParticipantView* participant_by_key(const SessionView& view, const std::optional<std::string>& key);

// The offered file name proposed by the save dialog, or empty when it may not be proposed:
// ".", "..", control or forbidden characters, a name the path rules refuse as one component
// (reserved device names, trailing dot or space, too long, our partial-file suffix), format
// characters (Cf) and U+2028/U+2029.
std::string proposed_save_name(std::string_view offered);

// A peer-supplied text as shown: without Cf characters, U+2028/U+2029 and controls (line breaks
// kept in multi-line fields).
std::string shown_text(std::string_view text, bool multi_line = false);

// The first `n` characters of a text (whole characters; damaged bytes count as one).
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace tir
