// The text clipboard between two processes, each on a private Xvfb: a fixture customer and a
// joined agent whose viewer has the focus and control. Text copied by an X client on one display
// is read byte for byte by an X client on the other: customer to agent by the customer's tick,
// agent to customer by Ctrl+V typed into the viewer. "clipboard-off" on either side stops the
// exchange; "clipboard-on" brings it back.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/console_pair.h"
#include "support/eventually.h"
#include "support/xvfb.h"
// Xlib's macros come last.
#include "support/x11_client.h"
#include "support/x11_selection.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;
using testing::read_selection;
using testing::SelectionOwner;

constexpr const char* kViewerTitle = "Tirnavelo · 고객 ";

class ClipboardSession : public ::testing::Test {
 protected:
  void SetUp() override {
    customer_display_ = std::make_unique<testing::Xvfb>("1280x800x24");
    agent_display_ = std::make_unique<testing::Xvfb>("1280x800x24");
    agent_x_ = std::make_unique<testing::X11Client>(agent_display_->display());
    pair_.start_customer("fixture", {{"DISPLAY", customer_display_->display()}});
    pair_.start_agent({{"DISPLAY", agent_display_->display()}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(pair_.approve()) << pair_.diagnostics();
    ASSERT_TRUE(pair_.agent().out.wait_prefix("VIDEO ", 30s)) << pair_.diagnostics();
    ASSERT_TRUE(pair_.grant()) << pair_.diagnostics();
    ASSERT_TRUE(pair_.agent().out.wait_prefix("원격 제어 허용됨")) << pair_.diagnostics();
    ASSERT_TRUE(focus_viewer()) << pair_.diagnostics();
  }

  bool focus_viewer() { return agent_x_->focus_window_titled(kViewerTitle, 30s); }

  const std::string& customer() const { return customer_display_->display(); }
  const std::string& agent() const { return agent_display_->display(); }

  // Waits until an X client on `display` reads `text` from the clipboard.
  bool arrives(const std::string& display, const std::string& text, std::chrono::milliseconds limit = 20s) {
    return testing::eventually([&] { return read_selection(display, "UTF8_STRING", 5s) == text; }, limit);
  }

  // Ctrl+V in the viewer until the customer's clipboard holds `text` (the first press may come
  // before the viewer knows the control epoch).
  bool paste_until(const std::string& text) {
    for (int i = 0; i < 20; ++i) {
      focus_viewer();
      agent_x_->key(XK_v, {XK_Control_L});
      if (arrives(customer(), text, 1500ms)) return true;
    }
    return false;
  }

  std::unique_ptr<testing::Xvfb> customer_display_;
  std::unique_ptr<testing::Xvfb> agent_display_;
  std::unique_ptr<testing::X11Client> agent_x_;
  testing::ConsolePair pair_;
};

std::string mebibyte_of_text() {
  std::string s;
  const std::string unit = "고객 PC 클립보드 ✓ 한글 0123456789 ";
  while (s.size() + unit.size() <= 1048576) s += unit;
  s.append(1048576 - s.size(), 'z');
  return s;
}

TEST_F(ClipboardSession, TextCrossesBothWaysAndStopsWhileSwitchedOff) {
  // Customer to agent, by the customer's tick.
  const std::string korean = "고객 PC 클립보드 ✓ 한글";
  {
    SelectionOwner copy(customer(), {{"UTF8_STRING", korean}}, {.wm_class = "gedit"});
    ASSERT_TRUE(arrives(agent(), korean)) << pair_.diagnostics();
  }
  const std::string big = mebibyte_of_text();
  {
    SelectionOwner copy(customer(), {{"UTF8_STRING", big}}, {.incr_above = 65536, .chunk = 65536});
    ASSERT_TRUE(arrives(agent(), big, 30s)) << pair_.diagnostics();
  }
  // Agent to customer, by Ctrl+V in the viewer.
  const std::string reply = "상담원 답변 ✓ agent";
  {
    SelectionOwner copy(agent(), {{"UTF8_STRING", reply}}, {});
    ASSERT_TRUE(paste_until(reply)) << pair_.diagnostics();
  }
  {
    SelectionOwner copy(agent(), {{"UTF8_STRING", big}}, {.incr_above = 65536, .chunk = 65536});
    ASSERT_TRUE(paste_until(big)) << pair_.diagnostics();
  }

  // Switched off on either side: nothing crosses.
  int round = 0;
  for (auto* side : {&pair_.customer(), &pair_.agent()}) {
    side->send_line("clipboard-off");
    // The console says nothing when the setting has taken effect on both sides; a sanitized
    // build under a full parallel load took more than a second for it.
    std::this_thread::sleep_for(3s);
    const auto before_agent = read_selection(agent(), "UTF8_STRING", 5s);
    const std::string text = "꺼진 동안의 복사 " + std::to_string(++round);
    {
      SelectionOwner copy(customer(), {{"UTF8_STRING", text}}, {});
      EXPECT_FALSE(arrives(agent(), text, 2s)) << pair_.diagnostics();
      EXPECT_EQ(read_selection(agent(), "UTF8_STRING", 5s), before_agent);
    }
    side->send_line("clipboard-on");
  }
  // On again on both sides: a new copy crosses.
  std::this_thread::sleep_for(1s);
  SelectionOwner again(customer(), {{"UTF8_STRING", "다시 켜짐"}}, {});
  EXPECT_TRUE(arrives(agent(), "다시 켜짐")) << pair_.diagnostics();
  EXPECT_EQ(pair_.end_agent(), std::optional<int>(0)) << pair_.diagnostics();
}

}  // namespace
}  // namespace tir::test
