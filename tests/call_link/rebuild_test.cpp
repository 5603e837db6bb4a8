// A broken link is built again: a customer call and an agent call in one process, their peer links
// over rtc/ with ICE on 127.0.0.1 only and the signaling server's relay played by the test. The
// link's traffic is cut (test-build hook) until the transport reports the link broken; the
// customer's call tick then builds the link anew, the agent builds its own for the new offer, and
// the channels are announced and carry messages again while the participant stays.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/message.h"
#include "call/admission.h"
#include "call/call_state.h"
#include "call/dispatch.h"
#include "call/link_router.h"
#include "call/session_control_impl.h"
#include "call/tick.h"
#include "platform/monitor.h"
#include "rtc/link_fixture.h"
#include "rtc/test_hooks.h"
#include "support/recording_input_injector.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNote = R"({"n":1,"type":"link-test-note"})";
constexpr const char* kNoteBack = R"({"n":2,"type":"link-test-note"})";

// One call with its queues and what its channels delivered.
struct CallSide {
  std::unique_ptr<CallState> call;
  SignalReceiver signals;
  Receiver<CallEvent> events;
  Receiver<ReceivedFrame> frames;
  // Texts of the control-channel and files-channel messages, in arrival order.
  std::vector<std::string> control_texts;
  std::vector<std::string> files_texts;

  Participant* participant(const char* id) { return call ? call->participant(id) : nullptr; }
};

bool channel_open(const std::shared_ptr<MessageChannel>& ch) { return ch && ch->is_open(); }

nlohmann::json J(std::string_view text) { return nlohmann::json::parse(text); }

std::size_t count(const std::vector<std::string>& texts, std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count(texts, text));
}

class LinkRebuildTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("TIR_ICE_LOOPBACK_ONLY", "1", 1);
    ::unsetenv("TIR_RELAY_ONLY");
  }
  void SetUp() override { rt_ = Runtime::multi_threaded(2); }
  void TearDown() override {
    for (CallSide* s : {&customer_, &agent_}) {
      if (s->call) rt_->block_on(call_close(*s->call));
      s->call.reset();
    }
    rt_.reset();
  }

  void make(CallSide& side, bool host) {
    auto [sig_tx, sig_rx] = make_signal_queue();
    side.signals = std::move(sig_rx);
    auto [ev_tx, ev_rx] = make_queue<CallEvent>(256);
    side.events = std::move(ev_rx);
    auto [frames_tx, frames_rx] = make_queue<ReceivedFrame>(kFrameQueueCapacity);
    side.frames = std::move(frames_rx);
    auto [watch, watch_rx] = make_watch(ViewerStatus::none());
    CallStateInit init;
    init.is_host = host;
    init.fixture = host;
    init.signals = sig_tx;
    init.events = ev_tx;
    init.frames = frames_tx;
    init.viewer_status = watch;
    CallEnv env;
    env.platform.clock = &clock_;
    env.blocking = &rt_->blocking_pool();
    env.platform.monitors = []() -> Result<std::vector<Monitor>> { return fixture_monitors(); };
    env.platform.input = injector_;
    env.platform.random = [](std::span<unsigned char> out) -> Status {
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(0x21 + i);
      return {};
    };
    env.profile.append_history = [](const HistorySource&, std::string_view) -> Status { return {}; };
    env.profile.record_contact = [](std::string_view, std::string_view, std::string_view, const Password*) -> Status {
      return {};
    };
    env.profile.contact_label = [](std::string_view, std::string_view server, std::string_view pc,
                                   std::string_view computer) {
      return PeerLabel{std::string(computer), std::string(server), std::string(pc), std::string(computer)};
    };
    env.profile.set_contact_quality = [](std::string_view, std::string_view, QualityMode) -> Status { return {}; };
    env.console.out = [](std::string_view) {};
    env.console.err = [](std::string_view) {};
    env.relay_only = "";
    env.is_installed_host = [] { return false; };
    env.mark_desktop_started = []() -> Status { return {}; };
    env.target = "12345678";
    auto created = call_state_new(std::move(init), std::move(env));
    ASSERT_TRUE(created) << created.error().full_text();
    side.call = std::move(*created);
  }

  Status signal(CallSide& side, nlohmann::json msg) {
    return rt_->block_on(call_handle_signal(*side.call, std::move(msg)));
  }

  // One round of the session loops and the server between them: events handled, "signal"
  // messages relayed with the sender as "from".
  void pump() {
    for (auto [side, from] : {std::pair{&customer_, "H1"}, std::pair{&agent_, "A1"}}) {
      while (auto e = side->events.try_recv()) {
        if (auto* m = std::get_if<ev::ChannelMessage>(&*e); m && m->is_string) {
          (m->is_files ? side->files_texts : side->control_texts).push_back(text_of(m->data));
        }
        auto handled = rt_->block_on(call_handle_event(*side->call, std::move(*e)));
        EXPECT_TRUE(handled) << handled.error().full_text();
      }
      CallSide& other = side == &customer_ ? agent_ : customer_;
      while (auto m = side->signals.try_recv()) {
        if (msg_text(*m, "type") != "signal") continue;
        nlohmann::json relayed{{"type", "signal"}, {"from", from}, {"description", (*m)["description"]}};
        if (m->contains("relayRetry")) relayed["relayRetry"] = (*m)["relayRetry"];
        auto handled = signal(other, std::move(relayed));
        EXPECT_TRUE(handled) << handled.error().full_text();
      }
    }
  }

  // Pumps until `done` holds or `limit` (real time) passes.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pump();
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Both sides connected, with open control and files channels, on links other than `old_*`.
  bool linked(const std::shared_ptr<PeerLink>& old_customer = nullptr,
              const std::shared_ptr<PeerLink>& old_agent = nullptr) {
    Participant* c = customer_.participant("A1");
    Participant* a = agent_.participant("H1");
    return c && a && c->peer && a->peer && c->peer != old_customer && a->peer != old_agent &&
           c->peer->connection_state() == PeerConnectionState::Connected &&
           a->peer->connection_state() == PeerConnectionState::Connected && channel_open(c->control_channel) &&
           channel_open(a->control_channel) && channel_open(c->files_channel) && channel_open(a->files_channel);
  }

  // A note each way on the control channels arrives.
  void notes_cross() {
    const std::size_t at_agent = count(agent_.control_texts, kNote);
    const std::size_t at_customer = count(customer_.control_texts, kNoteBack);
    ASSERT_TRUE(customer_.participant("A1")->control_channel->send_text(kNote));
    ASSERT_TRUE(agent_.participant("H1")->control_channel->send_text(kNoteBack));
    EXPECT_TRUE(pump_until([&] {
      return count(agent_.control_texts, kNote) > at_agent && count(customer_.control_texts, kNoteBack) > at_customer;
    }, 10s));
  }

  ManualClock clock_;
  std::shared_ptr<tir::testing::RecordingInputInjector> injector_ = std::make_shared<tir::testing::RecordingInputInjector>();
  std::unique_ptr<Runtime> rt_;
  CallSide customer_;
  CallSide agent_;
};

TEST_F(LinkRebuildTest, ACutLinkIsBuiltAgainAndItsChannelsCarryMessagesAgain) {
  make(customer_, true);
  make(agent_, false);
  ASSERT_TRUE(customer_.call && agent_.call);
  ASSERT_TRUE(signal(customer_, J(R"({"type":"joined","id":"H1","code":"12345678","role":"host","inviteMs":600000})")));
  ASSERT_TRUE(signal(customer_, J(R"({"type":"request","id":"A1","name":"a"})")));
  ASSERT_TRUE(decide_request(*customer_.call, "A1", true));
  ASSERT_TRUE(signal(agent_, J(R"({"type":"joined","id":"A1","role":"agent"})")));
  ASSERT_TRUE(signal(agent_, J(R"({"type":"ready","id":"H1","name":"c"})")));
  ASSERT_TRUE(signal(customer_, J(R"({"type":"ready","id":"A1"})")));

  ASSERT_TRUE(pump_until([&] { return linked(); }, 30s));
  notes_cross();
  const std::string batch_cap(kBatchCapText);
  EXPECT_TRUE(pump_until([&] { return count(customer_.files_texts, batch_cap) == 1; }, 10s));
  const std::uint64_t epoch = customer_.call->control_epoch;

  // The network of the link goes away on both ends.
  auto old_customer = customer_.participant("A1")->peer;
  auto old_agent = agent_.participant("H1")->peer;
  auto customer_sdp = old_customer->local_description();
  auto agent_sdp = old_agent->local_description();
  ASSERT_TRUE(customer_sdp && agent_sdp);
  auto cut = rtc_test_cut_traffic(customer_sdp->sdp);
  ASSERT_TRUE(cut) << cut.error().full_text();
  ASSERT_TRUE(rtc_test_cut_traffic(agent_sdp->sdp));
  // The transport's keepalive checks time out (well under a minute).
  ASSERT_TRUE(pump_until([&] {
    const auto s = old_customer->connection_state();
    return s == PeerConnectionState::Failed || s == PeerConnectionState::Disconnected;
  }, 120s));

  // The customer's tick builds the link again at once, then holds off.
  rt_->block_on(call_tick_step(*customer_.call));
  EXPECT_TRUE(customer_.call->reconnecting);
  auto rebuilt = customer_.participant("A1")->peer;
  EXPECT_NE(rebuilt, old_customer);
  EXPECT_EQ(customer_.call->peer("A1")->agent.ice_restart_at, clock_.now());
  clock_.advance(kIceRestartHoldOff);
  rt_->block_on(call_tick_step(*customer_.call));
  EXPECT_EQ(customer_.participant("A1")->peer, rebuilt) << "held off while the new link connects";

  // The agent takes the fresh offer on a link of its own; both sides come up again.
  ASSERT_TRUE(pump_until([&] { return linked(old_customer, old_agent); }, 30s));
  EXPECT_EQ(customer_.participant("A1")->peer, rebuilt);
  EXPECT_TRUE(pump_until([&] { return old_customer->connection_state() == PeerConnectionState::Closed; }, 10s));
  EXPECT_TRUE(pump_until([&] { return old_agent->connection_state() == PeerConnectionState::Closed; }, 10s));
  notes_cross();
  EXPECT_TRUE(pump_until([&] { return count(customer_.files_texts, batch_cap) == 2; }, 10s))
      << "the agent's files channel announced itself again";
  // The participant stayed.
  EXPECT_TRUE(customer_.call->peer("A1")->admitted());
  EXPECT_EQ(customer_.call->control_epoch, epoch);
  rt_->block_on(call_tick_step(*customer_.call));
  EXPECT_FALSE(customer_.call->reconnecting);
}

}  // namespace
}  // namespace tir::test
