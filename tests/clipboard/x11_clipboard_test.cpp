#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "platform/clipboard.h"
#include "platform/virtual_files.h"
#include "support/eventually.h"
#include "support/xvfb.h"
// Xlib's macros (None, Status...) come last.
#include "support/x11_selection.h"

namespace tir {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::read_selection;
using testing::SelectionOwner;

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip = open_x11_clipboard(xvfb.display());
    ASSERT_TRUE(clip);
  }
  // The content once the count has reached `seq` and the conversion ended.
  ClipboardContent settled(std::uint32_t seq) {
    ClipboardContent c;
    EXPECT_TRUE(eventually([&] {
      c = clip->content(false);
      return c.sequence >= seq && c.kind != ClipboardContent::Kind::Pending;
    }));
    return c;
  }
  std::string utf8_text(std::size_t n) {
    std::string s;
    const std::string unit = "고객 PC 클립보드 ✓ 한글 ";
    while (s.size() + unit.size() <= n) s += unit;
    s.append(n - s.size(), 'x');
    return s;
  }

  testing::Xvfb xvfb{"1280x1024x24"};
  std::shared_ptr<Clipboard> clip;
};

TEST_F(X11ClipboardTest, OtherProgramsTextIsReadOnceItsOwnerChangeIsCounted) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> targets;
    SelectionOwner::Options options;
    ClipboardContent::Kind kind;
    std::string text;
  };
  const std::string mib = utf8_text(kClipboardTextLimit);
  const std::vector<Case> cases = {
      {"UTF8_STRING", {{"UTF8_STRING", "고객 PC 클립보드 ✓ 한글"}}, {}, ClipboardContent::Kind::Text, "고객 PC 클립보드 ✓ 한글"},
      {"UTF8_STRING preferred over STRING", {{"UTF8_STRING", "ü"}, {"STRING", "\xFC!"}}, {}, ClipboardContent::Kind::Text, "ü"},
      {"STRING as Latin-1", {{"STRING", "caf\xE9"}}, {}, ClipboardContent::Kind::Text, "café"},
      {"cut at the first NUL", {{"UTF8_STRING", std::string("ab\0cd", 5)}}, {}, ClipboardContent::Kind::Text, "ab"},
      {"invalid UTF-8", {{"UTF8_STRING", "\xC3\x28"}}, {}, ClipboardContent::Kind::Empty, ""},
      {"1 MiB through INCR", {{"UTF8_STRING", mib}}, {.incr_above = 4096, .chunk = 65536}, ClipboardContent::Kind::Text, mib},
      {"over 1 MiB", {{"UTF8_STRING", mib + "y"}}, {}, ClipboardContent::Kind::Empty, ""},
      {"over 1 MiB through INCR", {{"UTF8_STRING", mib + "y"}}, {.incr_above = 4096, .chunk = 65536}, ClipboardContent::Kind::Empty, ""},
      {"a uri-list of web pages is text", {{"text/uri-list", "https://example.com/\r\n"}, {"UTF8_STRING", "https://example.com/"}}, {}, ClipboardContent::Kind::Text, "https://example.com/"},
      {"no text at all", {{"image/png", "\x89PNG"}}, {}, ClipboardContent::Kind::Empty, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = clip->sequence();
    SelectionOwner owner(xvfb.display(), c.targets, c.options);
    auto got = settled(before + 1);
    EXPECT_EQ(got.sequence, before + 1);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_TRUE(got.text == c.text) << got.text.size() << " bytes";
    EXPECT_EQ(got.owner_class, "xterm");
    EXPECT_FALSE(got.own);
    // The owner's exit is a change too: nothing is left on the clipboard.
    owner.quit();
    EXPECT_EQ(settled(got.sequence + 1).kind, ClipboardContent::Kind::Empty);
  }
}

TEST_F(X11ClipboardTest, FileListsOfOtherOwnersAreReadAsPaths) {
  const auto before = clip->sequence();
  SelectionOwner owner(xvfb.display(),
                       {{"x-special/gnome-copied-files", "cut\nfile:///tmp/%ED%95%9C%EA%B8%80.txt"},
                        {"text/uri-list", "file:///ignored\r\n"},
                        {"UTF8_STRING", "/tmp/한글.txt"}},
                       {.wm_class = "Nautilus"});
  auto got = settled(before + 1);
  ASSERT_EQ(got.kind, ClipboardContent::Kind::Files);
  EXPECT_EQ(got.paths, std::vector<std::string>{"/tmp/한글.txt"});
  EXPECT_EQ(got.owner_class, "Nautilus");
  owner.quit();
  SelectionOwner remote(xvfb.display(), {{"text/uri-list", "file://elsewhere/a\r\n"}}, {});
  got = settled(before + 3);  // the first owner's exit is a change of its own
  ASSERT_EQ(got.kind, ClipboardContent::Kind::BadFiles);
  EXPECT_EQ(got.error, kUnreadablePathsText);
}

TEST_F(X11ClipboardTest, StalledOrVanishingOwnersReadAsBusyForTheirCount) {
  const auto before = clip->sequence();
  {
    SelectionOwner silent(xvfb.display(), {{"UTF8_STRING", "never"}}, {.answer = false});
    ASSERT_TRUE(eventually([&] { return clip->sequence() == before + 1; }));
    EXPECT_EQ(clip->content(false).kind, ClipboardContent::Kind::Pending);
    EXPECT_EQ(clip->content(true).kind, ClipboardContent::Kind::Busy) << "a waiting read gives up after 1 s";
    EXPECT_EQ(settled(before + 1).kind, ClipboardContent::Kind::Busy);
  }
  // Gone with ownership: a new count with nothing on the clipboard.
  EXPECT_EQ(settled(before + 2).kind, ClipboardContent::Kind::Empty);
  {
    SelectionOwner stuck(xvfb.display(), {{"UTF8_STRING", std::string(100000, 'a')}},
                         {.incr_above = 1000, .chunk = 1000, .stop_after_first_chunk = true});
    EXPECT_EQ(settled(before + 3).kind, ClipboardContent::Kind::Busy);
  }
  // A later owner is read as usual.
  SelectionOwner fine(xvfb.display(), {{"UTF8_STRING", "ok"}}, {});
  auto got = settled(before + 5);
  EXPECT_EQ(got.kind, ClipboardContent::Kind::Text);
  EXPECT_EQ(got.text, "ok");
}

TEST_F(X11ClipboardTest, WrittenTextIsServedToOtherProgramsAndCountedOnce) {
  const std::string text = utf8_text(kClipboardTextLimit);
  auto seq = clip->write_text(text, kMainWindowClass);
  ASSERT_TRUE(seq) << seq.error().text();
  EXPECT_EQ(*seq, clip->sequence()) << "the write completes once its owner change is counted";
  auto own = clip->content(false);
  EXPECT_EQ(own.sequence, *seq);
  EXPECT_TRUE(own.own);
  EXPECT_EQ(own.owner_class, kMainWindowClass);
  EXPECT_TRUE(own.text == text);
  auto targets = read_selection(xvfb.display(), "TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_EQ(*targets, "TARGETS\nTIMESTAMP\nUTF8_STRING\n");
  auto served = read_selection(xvfb.display(), "UTF8_STRING");
  ASSERT_TRUE(served);
  EXPECT_TRUE(*served == text) << served->size() << " bytes";
  EXPECT_FALSE(read_selection(xvfb.display(), "image/png"));
  // A short text goes in one piece, as the clipboard's own window.
  auto short_seq = clip->write_text("짧은 글", kClipboardWindowClass);
  ASSERT_TRUE(short_seq);
  EXPECT_EQ(*short_seq, *seq + 1);
  EXPECT_EQ(read_selection(xvfb.display(), "UTF8_STRING"), std::optional<std::string>("짧은 글"));
  EXPECT_EQ(clip->content(false).owner_class, kClipboardWindowClass);
}

TEST_F(X11ClipboardTest, RequestorThatDiesMidTransferDoesNotStopLaterOnes) {
  const std::string text(600 * 1024, 'r');
  ASSERT_TRUE(clip->write_text(text, kClipboardWindowClass));
  EXPECT_FALSE(read_selection(xvfb.display(), "UTF8_STRING", 10000ms, 2));
  auto served = read_selection(xvfb.display(), "UTF8_STRING");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->size(), text.size());
}

TEST_F(X11ClipboardTest, ACopyByAnotherProgramAfterOurWriteIsANewCount) {
  auto seq = clip->write_text("ours", kClipboardWindowClass);
  ASSERT_TRUE(seq);
  SelectionOwner other(xvfb.display(), {{"UTF8_STRING", "theirs"}}, {});
  auto got = settled(*seq + 1);
  EXPECT_EQ(got.text, "theirs");
  EXPECT_FALSE(got.own);
}

TEST_F(X11ClipboardTest, ForegroundIsOursOnlyForThisProcessesWindowsWithoutLocalInput) {
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_TRUE(d);
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  auto window_of = [&](unsigned long pid) {
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XChangeProperty(d, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  };
  auto focus = [&](Window w) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  };
  const Window mine = window_of(static_cast<unsigned long>(::getpid()));
  const Window other = window_of(1);
  // Focus on the root: nothing of ours.
  focus(PointerRoot);
  EXPECT_FALSE(clip->foreground_is_own_ui());
  focus(mine);
  EXPECT_TRUE(eventually([&] { return clip->foreground_is_own_ui(); }));
  // The viewer marks itself while local typing happens.
  const Atom local = XInternAtom(d, std::string(kLocalInputProperty).c_str(), False);
  const unsigned long one = 1;
  XChangeProperty(d, mine, local, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
  XSync(d, False);
  EXPECT_FALSE(clip->foreground_is_own_ui());
  XDeleteProperty(d, mine, local);
  XSync(d, False);
  EXPECT_TRUE(clip->foreground_is_own_ui());
  // Another program's window. (Its X client is this test's, so the window's own pid decides.)
  focus(other);
  EXPECT_FALSE(clip->foreground_is_own_ui());
  XCloseDisplay(d);
}

// A file offer on the clipboard: the paste folder, its three entries, and how often the session
// was asked for the contents.
struct Offered {
  std::string folder;
  std::shared_ptr<VirtualFileSource> source;
  std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>>(0);
};

Offered offer(Clipboard& clip) {
  Offered o;
  auto folder = PasteFolder::create();
  EXPECT_TRUE(folder);
  o.folder = (*folder)->path();
  std::vector<VirtualItem> items = {{"보고서 1.txt", 5, false}, {"폴더", 0, true}, {"폴더/안%.txt", 3, false}};
  o.source = std::make_shared<VirtualFileSource>(next_paste_id(), std::move(*folder), std::move(items),
                                                 SystemClock::instance(), [n = o.requests](std::uint64_t) {
                                                   ++*n;
                                                   return true;
                                                 });
  auto seq = clip.offer_files(o.source);
  EXPECT_TRUE(seq);
  return o;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(X11ClipboardTest, OfferedFilesAreMaterialisedOnlyWhenAProgramAsksForThem) {
  Offered o = offer(*clip);
  auto own = clip->content(false);
  EXPECT_TRUE(own.own);
  EXPECT_EQ(own.kind, ClipboardContent::Kind::Empty) << "our own offer never reads back as a file list";
  EXPECT_EQ(read_selection(xvfb.display(), "TARGETS"),
            std::optional<std::string>("TARGETS\nTIMESTAMP\ntext/uri-list\nx-special/gnome-copied-files\n"));
  EXPECT_EQ(o.requests->load(), 0) << "asking what is offered fetches nothing";
  EXPECT_FALSE(read_selection(xvfb.display(), "UTF8_STRING"));

  // The first paste asks for the files and waits for the batch to end.
  auto first = std::async(std::launch::async, [&] { return read_selection(xvfb.display(), "text/uri-list", 20000ms); });
  ASSERT_TRUE(eventually([&] { return o.requests->load() == 1; }));
  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout) << "the reply waits while files arrive";
  write_file(o.folder + "/보고서 1.txt", "12345");
  std::filesystem::create_directory(o.folder + "/폴더");
  write_file(o.folder + "/폴더/안%.txt", "1");  // short: the folder did not arrive whole
  o.source->note_progress(false, true);
  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
  o.source->note_progress(true, false);
  auto listed = first.get();
  ASSERT_TRUE(listed);
  auto paths = parse_clipboard_file_list(*listed, false);
  ASSERT_TRUE(paths) << *listed;
  EXPECT_EQ(*paths, std::vector<std::string>{o.folder + "/보고서 1.txt"});
  EXPECT_NE(listed->find("%EB%B3%B4%EA%B3%A0%EC%84%9C%201.txt\r\n"), std::string::npos) << *listed;

  // Later pastes are answered at once from the folder, without a new request.
  write_file(o.folder + "/폴더/안%.txt", "123");
  auto gnome = read_selection(xvfb.display(), "x-special/gnome-copied-files", 2000ms);
  ASSERT_TRUE(gnome);
  auto both = parse_clipboard_file_list(*gnome, true);
  ASSERT_TRUE(both) << *gnome;
  EXPECT_EQ(*both, (std::vector<std::string>{o.folder + "/보고서 1.txt", o.folder + "/폴더"}));
  EXPECT_EQ(o.requests->load(), 1);

  // Withdrawn: the clipboard is let go and the folder goes with the last reference.
  const auto before = clip->sequence();
  o.source->cancel();
  ASSERT_TRUE(eventually([&] { return clip->sequence() > before; }));
  EXPECT_FALSE(read_selection(xvfb.display(), "text/uri-list", 2000ms));
  o.source.reset();
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(o.folder); }));
}

TEST_F(X11ClipboardTest, AWaitingPasteIsRefusedWhenTheOfferIsWithdrawn) {
  Offered o = offer(*clip);
  auto waiting = std::async(std::launch::async, [&] { return read_selection(xvfb.display(), "text/uri-list", 20000ms); });
  ASSERT_TRUE(eventually([&] { return o.requests->load() == 1; }));
  o.source->cancel();
  EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST_F(X11ClipboardTest, AFinishedBatchWithNothingWholeRefusesThePaste) {
  Offered o = offer(*clip);
  auto waiting = std::async(std::launch::async, [&] { return read_selection(xvfb.display(), "text/uri-list", 20000ms); });
  ASSERT_TRUE(eventually([&] { return o.requests->load() == 1; }));
  o.source->note_progress(true, true);
  EXPECT_EQ(waiting.get(), std::nullopt);
}

}  // namespace
}  // namespace tir
