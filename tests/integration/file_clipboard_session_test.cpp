// The file clipboard between two processes, each on a private Xvfb: a "host" customer (let in
// through its question box) with a scripted file manager in front, and a joined agent whose
// viewer has the focus and control. A tree with Korean names, an empty folder and a 20 MiB file
// goes both ways: copied as a file list on the agent and pasted by Ctrl+V in the viewer, it lands
// in the file manager's folder; copied in the customer's file manager, it is offered on the
// agent's clipboard, read there as a uri-list from a private folder that is gone after "exit".
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "base/crypto.h"
#include "support/console_pair.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"
// Xlib's macros come last.
#include "support/x11_client.h"
#include "support/x11_selection.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_selection;
using testing::SelectionOwner;

constexpr const char* kViewerTitle = "Tirnavelo · 고객 ";
constexpr const char* kFileManagerClass = "FakeFiles";

// The tree both directions send: relative path -> content (a trailing "/" is an empty folder).
std::map<std::string, std::string> tree_content() {
  std::mt19937 gen(15);
  std::string big(20u * 1024 * 1024, '\0');
  for (auto& c : big) c = static_cast<char>(gen());
  return {{"보낼 자료/한글 문서 ✓.txt", "고객 PC 파일 ✓ 한글"},
          {"보낼 자료/빈 폴더/", ""},
          {"보낼 자료/하위 폴더/큰 파일.bin", std::move(big)},
          {"보낼 자료/하위 폴더/50% #1.txt", "percent"}};
}

void make_tree(const fs::path& root, const std::map<std::string, std::string>& tree) {
  for (const auto& [rel, content] : tree) {
    if (rel.back() == '/') {
      fs::create_directories(root / rel);
      continue;
    }
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << content;
  }
}

std::string sha_of(const std::string& s) {
  return sha256_hex(ByteView(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
}

std::string file_sha(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return sha_of(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

// Every file and folder of the tree is under `root` with the same bytes, and nothing else is:
// no partial or temporary file stays behind.
::testing::AssertionResult same_tree(const fs::path& root, const std::map<std::string, std::string>& tree) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    if (e.is_symlink()) return ::testing::AssertionFailure() << "a link: " << rel;
    if (e.is_directory()) {
      found[rel + "/"] = "";
    } else {
      found[rel] = file_sha(e.path());
    }
  }
  std::map<std::string, std::string> want;
  for (const auto& [rel, content] : tree) {
    if (rel.back() == '/') {
      want[rel] = "";
    } else {
      want[rel] = sha_of(content);
    }
    // The folders on the way.
    for (auto at = rel.find('/'); at != std::string::npos && at + 1 < rel.size(); at = rel.find('/', at + 1))
      want[rel.substr(0, at + 1)] = "";
  }
  if (found == want) return ::testing::AssertionSuccess();
  auto r = ::testing::AssertionFailure() << "found:";
  for (const auto& [rel, sha] : found) r << "\n  " << rel << " " << sha.substr(0, 12);
  r << "\nwanted:";
  for (const auto& [rel, sha] : want) r << "\n  " << rel << " " << sha.substr(0, 12);
  return r;
}

// The file list another program offers for `paths` (percent-encoded file URIs).
std::string gnome_list(const std::vector<fs::path>& paths) {
  std::string out = "copy";
  for (const auto& p : paths) {
    out += "\nfile://";
    for (unsigned char c : p.string()) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        out += buf;
      }
    }
  }
  return out;
}

// A top-level window of the file manager's class on a display, with the keyboard focus.
class FileManagerWindow {
 public:
  explicit FileManagerWindow(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) throw std::runtime_error("cannot open the display");
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 200, 0, 0, 0);
    XClassHint hint{};
    std::string name = "fakefiles", cls = kFileManagerClass;
    hint.res_name = name.data();
    hint.res_class = cls.data();
    XSetClassHint(d_, w_, &hint);
    XMapRaised(d_, w_);
    XSync(d_, False);
  }
  ~FileManagerWindow() { XCloseDisplay(d_); }
  void focus() {
    XRaiseWindow(d_, w_);
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }

 private:
  Display* d_;
  Window w_ = 0;
};

class FileClipboardSession : public ::testing::Test {
 protected:
  void SetUp() override {
    customer_display_ = std::make_unique<testing::Xvfb>("1280x800x24");
    agent_display_ = std::make_unique<testing::Xvfb>("1280x800x24");
    desk_ = std::make_unique<testing::X11Client>(customer_display_->display());
    agent_x_ = std::make_unique<testing::X11Client>(agent_display_->display());
    fs::create_directories(inbox());
    fs::create_directories(agent_tmp());
    std::ofstream(script()) << R"({"class":")" << kFileManagerClass << R"(","folder":")" << inbox().string() << R"("})";
    pair_.start_customer("host", {{"DISPLAY", customer_display_->display()},
                                  {"QT_QPA_PLATFORM", "xcb"},
                                  {"TIR_TEST_FILE_MANAGER", script().string()}});
    pair_.start_agent({{"DISPLAY", agent_display_->display()}, {"QT_QPA_PLATFORM", "xcb"}, {"TMPDIR", agent_tmp().string()}});
    bool ready = false;
    for (int i = 0; i < 60 && !ready; ++i) {
      (void)desk_->key_in_window("Tirnavelo · 고객 승인", XK_y);
      ready = pair_.customer().out.wait_prefix("READY " + pair_.agent_id(), 500ms).has_value();
    }
    ASSERT_TRUE(ready) << pair_.diagnostics();
    ASSERT_TRUE(pair_.wait_ready()) << pair_.diagnostics();
    ASSERT_TRUE(pair_.agent().out.wait_prefix("VIDEO ", 30s)) << pair_.diagnostics();
    ASSERT_TRUE(pair_.grant()) << pair_.diagnostics();
    ASSERT_TRUE(pair_.agent().out.wait_prefix("원격 제어 허용됨")) << pair_.diagnostics();
    file_manager_ = std::make_unique<FileManagerWindow>(customer_display_->display());
    file_manager_->focus();
    ASSERT_TRUE(focus_viewer()) << pair_.diagnostics();
  }

  fs::path inbox() const { return work_.path() / "받는 폴더"; }
  fs::path agent_tmp() const { return work_.path() / "agent-tmp"; }
  fs::path script() const { return work_.path() / "file-manager.json"; }

  bool focus_viewer() { return agent_x_->focus_window_titled(kViewerTitle, 30s); }

  // The paste folders of the agent.
  std::vector<fs::path> paste_folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(agent_tmp()))
      if (e.path().filename().string().rfind("Tirnavelo-paste-", 0) == 0) out.push_back(e.path());
    return out;
  }

  testing::TempDir work_;
  std::unique_ptr<testing::Xvfb> customer_display_;
  std::unique_ptr<testing::Xvfb> agent_display_;
  std::unique_ptr<testing::X11Client> desk_;
  std::unique_ptr<testing::X11Client> agent_x_;
  std::unique_ptr<FileManagerWindow> file_manager_;
  testing::ConsolePair pair_;
};

TEST_F(FileClipboardSession, TreeCrossesBothWaysThroughTheFileManagers) {
  const auto tree = tree_content();

  // Agent to customer: a file list copied on the agent's desktop, Ctrl+V in the viewer.
  const fs::path source = work_.path() / "agent-side";
  make_tree(source, tree);
  {
    SelectionOwner copy(agent_display_->display(), {{"x-special/gnome-copied-files", gnome_list({source / "보낼 자료"})}},
                        {.wm_class = "Nautilus"});
    bool arrived = false;
    for (int i = 0; i < 10 && !arrived; ++i) {
      focus_viewer();
      agent_x_->key(XK_v, {XK_Control_L});
      arrived = testing::eventually([&] { return fs::exists(inbox() / "보낼 자료/하위 폴더/큰 파일.bin") &&
                                                 same_tree(inbox(), tree); },
                                    i == 0 ? 60s : 5s);
    }
    ASSERT_TRUE(arrived) << same_tree(inbox(), tree).message() << "\n" << pair_.diagnostics();
  }

  // Customer to agent: a copy in the customer's file manager is offered on the agent's clipboard
  // and fetched only when an X client there asks for it.
  const fs::path customer_source = work_.path() / "customer-side";
  make_tree(customer_source, tree);
  file_manager_->focus();
  ASSERT_TRUE(focus_viewer());
  SelectionOwner copy(customer_display_->display(),
                      {{"x-special/gnome-copied-files", gnome_list({customer_source / "보낼 자료"})}},
                      {.wm_class = kFileManagerClass});
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto targets = read_selection(agent_display_->display(), "TARGETS", 2s);
        return targets && targets->find("text/uri-list") != std::string::npos;
      },
      60s))
      << pair_.diagnostics();
  auto folders = paste_folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path paste = folders[0];
  EXPECT_FALSE(fs::exists(paste / "보낼 자료")) << "nothing is fetched before a paste";
  struct stat st{};
  ASSERT_EQ(::stat(paste.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto listed = read_selection(agent_display_->display(), "text/uri-list", 90s);
  ASSERT_TRUE(listed) << pair_.diagnostics();
  EXPECT_EQ(*listed, "file://" + gnome_list({paste / "보낼 자료"}).substr(std::string("copy\nfile://").size()) + "\r\n");
  EXPECT_TRUE(same_tree(paste, tree));

  EXPECT_EQ(pair_.end_agent(), std::optional<int>(0)) << pair_.diagnostics();
  EXPECT_FALSE(fs::exists(paste)) << "the paste folder goes with the session";
  pair_.customer().close_stdin();
  EXPECT_EQ(pair_.customer().wait_exit(30s), 0) << pair_.diagnostics();
  EXPECT_TRUE(same_tree(inbox(), tree)) << "the customer's copy left nothing behind";
}

}  // namespace
}  // namespace tir::test
