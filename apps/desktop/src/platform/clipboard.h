// The system clipboard as this program reads and writes it.
//
// One clipboard object per process and display: it counts the changes of the clipboard's owner
// (the sequence number), converts each new content once as the change is announced, and keeps
// that result for the count it belongs to, so reading never waits for another program except
// where a caller asks to. It writes text as its own owner window of a class the caller names (the
// main window writes as "Tirnavelo.Main", so that the periodic sync can tell its own copies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tir {

class VirtualFileSource;

// The longest text the clipboard hands over, in UTF-8 bytes.
inline constexpr std::size_t kClipboardTextLimit = 1048576;
// The most paths a file list may name.
inline constexpr std::size_t kClipboardMaxPaths = 4096;
// A uri-list longer than this is not read.
inline constexpr std::size_t kClipboardUriListLimit = 16u * 1024 * 1024;

// The window class of the program's main window; the clipboard owner of its own copies.
inline constexpr std::string_view kMainWindowClass = "Tirnavelo.Main";
// The window class of the clipboard's own window (every other write of the program).
inline constexpr std::string_view kClipboardWindowClass = "Tirnavelo.Clipboard";
// The window property that marks a window of this process where local typing happens.
inline constexpr std::string_view kLocalInputProperty = "Tirnavelo.LocalInput";

inline constexpr std::string_view kClipboardBusyText = "클립보드 사용 중";
inline constexpr std::string_view kUnreadablePathsText = "선택한 경로를 읽을 수 없습니다.";
inline constexpr std::string_view kSplitSelectionText = "선택한 항목을 나누어 보내세요.";

// What the clipboard held at one count.
struct ClipboardContent {
  enum class Kind {
    Pending,   // still being converted
    Busy,      // the owner did not answer in time or went away
    Empty,     // no owner, or nothing usable: no text and no file list
    Text,      // `text`
    Files,     // `paths`
    BadFiles,  // a file list that was refused: `error`
  };
  Kind kind = Kind::Empty;
  std::uint32_t sequence = 0;
  std::string text;                // UTF-8 without a NUL, at most kClipboardTextLimit bytes
  std::vector<std::string> paths;  // absolute local paths
  std::string error;               // the refusal's sentence
  std::string owner_class;         // the owner window's WM_CLASS class, when it could be read
  bool own = false;                // this process put it there
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The count of owner changes of the clipboard seen so far.
  virtual std::uint32_t sequence() const = 0;
  // The content of the current count. With `wait`, a content still being converted is waited
  // for, at most 1 s (then it reads as Busy).
  virtual ClipboardContent content(bool wait) = 0;
  // Puts `text` on the clipboard as the owner window of class `owner_class` (one window per
  // class, made on first use). Returns the count that includes this write.
  virtual Result<std::uint32_t> write_text(std::string text, std::string_view owner_class) = 0;
  // The window with the keyboard belongs to this process and is not marked for local input.
  virtual bool foreground_is_own_ui() const = 0;

  // ---- file managers and file offers ----
  // The window in front when it is a file manager (told by its WM_CLASS class), else none.
  virtual std::optional<std::uint64_t> foreground_file_manager() const { return std::nullopt; }
  // The clipboard's owner window and `window` belong to the same process (an unknown process
  // never matches).
  virtual bool owner_in_window_process(std::uint64_t /*window*/) const { return false; }
  // The program may hand pasted files to the window in front: its own UI is in front, or a file
  // manager is, and the topmost of the program's windows there belongs to this process.
  virtual bool sync_window_is_ours() const { return foreground_is_own_ui(); }
  // Offers the source's top-level entries as a file list ("text/uri-list" and
  // "x-special/gnome-copied-files"), served as the source allows. Returns the count that includes
  // the offer. The program's own offer never reads back as a file list.
  virtual Result<std::uint32_t> offer_files(std::shared_ptr<VirtualFileSource> /*source*/) {
    return fail(std::string(kClipboardBusyText));
  }
};

// The process's clipboard on the display of the environment: made on first use, null when no
// display is named or it cannot be opened.
std::shared_ptr<Clipboard> process_clipboard();
// A clipboard of its own on a named display (tests run several at once).
std::shared_ptr<Clipboard> open_x11_clipboard(const std::string& display);

// The program's windows put text on the clipboard through this (the main window passes
// kMainWindowClass). Fails when there is no clipboard or the write failed.
Status clipboard_write_text(std::string text, std::string_view owner_class);

// The file list the clipboard offers for absolute `paths`: "text/uri-list" (`gnome` false: one
// percent-encoded file URI a line, CR LF after each) or "x-special/gnome-copied-files" ("copy",
// then one URI a line).
std::string format_clipboard_file_list(const std::vector<std::string>& paths, bool gnome);

// Reads a file list offered as "x-special/gnome-copied-files" (`gnome` true: a "copy" or "cut"
// line first) or "text/uri-list": the checked absolute local paths, or the refusal. Exposed for
// tests; the clipboard calls it for other programs' content.
Result<std::vector<std::string>> parse_clipboard_file_list(std::string_view data, bool gnome);
// A uri-list entry that names a file: true for "file:" URIs (any case of the scheme).
bool uri_list_has_file_uri(std::string_view data);

}  // namespace tir
