// Control-channel dispatch of both roles on scripted messages. The call is the control tests'
// own (fake links, channels, files, window and console, a manual clock).
//
// The first line picks the side: "agent" (the customer "C1" is the participant), "agentheadless"
// (the same without a viewer), "fixture" (the customer side of the test fixture) or anything
// else (the customer side with agents "A" and "B"). Then one step a line:
//   PEER TEXT     the text arrives on PEER's control channel (read as the receive path does)
//   grant PEER    control is granted to PEER
//   tick MS       the manual clock moves on
// A dispatch error ends the call, as it would. Every message the call sends on a control
// channel must be one JSON object.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "base/json.h"
#include "call/control.h"
#include "call/control_dispatch.h"
#include "call_control/control_fixture.h"
#include "rtc/message_channel.h"

namespace {


class Harness final : public tir::test::ControlFixture {
 public:
  void TestBody() override {}

  void start(std::string_view side) {
    if (side == "agent") {
      agent("C1", true);
    } else if (side == "agentheadless") {
      agent("C1", false);
    } else if (side == "fixture") {
      host({"A", "B"}, /*fixture=*/true);
    } else {
      host({"A", "B"});
    }
  }

  // False once the call has ended.
  bool step(std::string_view line) {
    const auto sp = line.find(' ');
    const std::string_view op = line.substr(0, sp);
    const std::string_view arg = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    const std::string peer_id(op);
    if (op == "grant") {
      if (call.peers.contains(std::string(arg))) (void)tir::grant_control(call, std::string(arg));
    } else if (op == "tick") {
      std::int64_t ms = 0;
      for (char c : arg.substr(0, 7)) ms = c >= '0' && c <= '9' ? ms * 10 + (c - '0') : ms;
      clock.advance(std::chrono::milliseconds(ms));
    } else if (call.peers.contains(peer_id)) {
      if (arg.size() > tir::kMaxChannelMessageBytes) return true;
      auto parsed = tir::parse_json_strict(arg, tir::JsonReadRules{.allow_duplicate_keys = true});
      if (!parsed) return true;
      auto st = run(tir::control_channel_dispatch(call, peer_id, *parsed));
      if (!st) return false;
    }
    return true;
  }

  void check_sent() {
    for (auto& [id, ch] : control) {
      for (const auto& text : ch->sent) {
        auto v = tir::parse_json_strict(text);
        FUZZ_CHECK(v.has_value() && v->is_object());
      }
      ch->sent.clear();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  auto next_line = [&] {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
  };
  Harness h;
  h.start(next_line());
  int steps = 0;
  while (!rest.empty() && steps++ < 128) {
    const bool going = h.step(next_line());
    h.check_sent();
    if (!going) break;
  }
  return 0;
}
