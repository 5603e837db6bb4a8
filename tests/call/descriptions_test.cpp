// The description exchange's outcomes, participant removal and the channel-opening task.
#include <chrono>
#include <thread>

#include "base/crypto.h"
#include "base/proof.h"
#include "call/admission.h"
#include "call/descriptions.h"
#include "call_fixture.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

class Descriptions : public CallFixture {
 protected:
  void customer_with(std::initializer_list<const char*> agents) {
    make({});
    ASSERT_TRUE(signal(R"({"type":"joined","id":"H1","code":"12345678"})"));
    for (const char* id : agents) {
      ASSERT_TRUE(signal(nlohmann::json{{"type", "request"}, {"id", id}, {"name", id}}));
      ASSERT_TRUE(decide_request(*call, id, true));
      ASSERT_TRUE(signal(nlohmann::json{{"type", "ready"}, {"id", id}}));
    }
    sent();
    take_out();
  }
  // An outcome of the peer's current link.
  CallEvent outcome(std::string id, Result<nlohmann::json> r) {
    const Participant* p = call->participant(id);
    return CallEvent{ev::DescriptionOutcome{std::move(id), std::move(r), p ? p->link_serial : 0}};
  }
};

TEST_F(Descriptions, TheFirstResultOfTwoTasksIsUsedAndTheSecondDropped) {
  customer_with({"A1"});
  auto ev1 = next_event();  // the task of the link build
  ASSERT_TRUE(ev1);
  // A second task for the same peer replaced the handle; the first result still completes it.
  start_description_task(*call, call->env.blocking->executor(), "A1", links->last.at("A1"), std::nullopt, true);
  ASSERT_TRUE(handle(std::move(*ev1)));
  EXPECT_EQ(sent().size(), 1u);
  auto ev2 = next_event();
  ASSERT_TRUE(ev2);
  ASSERT_TRUE(handle(std::move(*ev2)));
  EXPECT_TRUE(sent().empty()) << "no handle left: stale";
}

TEST_F(Descriptions, AResultOfAReplacedLinkNeverAnswersForItsSuccessor) {
  customer_with({"A1"});
  auto old_offer = next_event();  // the first link's offer, not yet handled
  ASSERT_TRUE(old_offer);
  auto old = links->last.at("A1");
  ASSERT_TRUE(run(participant_rebuild_link(*call, "A1")));
  auto fresh = links->last.at("A1");
  ASSERT_NE(fresh, old);
  auto new_offer = next_event();
  ASSERT_TRUE(new_offer);
  ASSERT_TRUE(handle(std::move(*old_offer)));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(rec("A1").description_task) << "the current link's exchange is left in place";
  ASSERT_TRUE(handle(std::move(*new_offer)));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["description"]["type"], "offer");
  EXPECT_FALSE(out[0].contains("relayRetry"));
  EXPECT_EQ(fresh->negotiate_args, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

TEST_F(Descriptions, AResultAfterRemovalIsDropped) {
  customer_with({"A1"});
  auto ev = next_event();
  ASSERT_TRUE(signal(R"({"type":"left","id":"A1"})"));
  EXPECT_EQ(take_out(), "LEFT A1\n");
  ASSERT_TRUE(handle(std::move(*ev)));
  EXPECT_TRUE(sent().empty());
}

TEST_F(Descriptions, AResultForAPeerNoLongerReadyIsDropped) {
  customer_with({"A1"});
  auto ev = next_event();
  peer("A1").ready = false;
  ASSERT_TRUE(handle(std::move(*ev)));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(rec("A1").description_task);
}

TEST_F(Descriptions, CustomerNegotiationFailureRejectsThatAgentOnly) {
  customer_with({"A1", "A2"});
  auto a = next_event();
  auto b = next_event();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(handle(outcome("A2", std::unexpected(Error("ICE 수집 시간 초과")))));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A2","type":"reject"})"});
  EXPECT_EQ(call->status, "상담원 연결 실패 · ICE 수집 시간 초과");
  EXPECT_EQ(take_out(), "LEFT A2\n");
  EXPECT_TRUE(rec("A1").link);
  EXPECT_FALSE(rec("A2").link);
  EXPECT_TRUE(rec("A1").admitted());
  EXPECT_FALSE(rec("A2").admitted());
}

TEST_F(Descriptions, AgentNegotiationFailureIsTheCallsError) {
  make({.host = false});
  ASSERT_TRUE(signal(R"({"type":"joined","id":"G1"})"));
  ASSERT_TRUE(signal(R"({"type":"ready","id":"H1"})"));
  ASSERT_TRUE(signal(R"({"type":"signal","from":"H1","description":{"type":"offer","sdp":"x"}})"));
  auto ev = next_event();
  ASSERT_TRUE(ev);
  std::get<ev::DescriptionOutcome>(*ev).description = std::unexpected(Error("SDP 누락"));
  auto r = handle(std::move(*ev));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "SDP 누락");
}

TEST_F(Descriptions, FullSignalQueueEndsTheCall) {
  customer_with({"A1"});
  auto ev = next_event();
  while (call->signals.try_send(nlohmann::json{{"type", "filler"}})) {
  }
  auto r = handle(std::move(*ev));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no available capacity");
}

TEST_F(Descriptions, RemovingTwiceClosesOnceAndPrintsTwice) {
  customer_with({"A1"});
  auto link = links->last.at("A1");
  ASSERT_TRUE(signal(R"({"type":"left","id":"A1"})"));
  ASSERT_TRUE(signal(R"({"type":"left","id":"A1"})"));
  EXPECT_EQ(take_out(), "LEFT A1\nLEFT A1\n");
  EXPECT_EQ(link->closes.load(), 1);
}

TEST_F(Descriptions, RemovingTheLastReadyAgentForgetsTheIceListSoTheNextAsksAgain) {
  customer_with({"A1"});
  ASSERT_TRUE(signal(R"({"type":"ice","servers":[{"urls":["stun:127.0.0.1:1"]}]})"));
  ASSERT_TRUE(call->ice_servers);
  ASSERT_TRUE(signal(R"({"type":"left","id":"A1"})"));
  EXPECT_FALSE(call->ice_servers);
  EXPECT_FALSE(call->ice_requested);
  sent();
  ASSERT_TRUE(signal(R"({"type":"request","id":"A2","name":"b"})"));
  ASSERT_TRUE(decide_request(*call, "A2", true));
  ASSERT_TRUE(signal(R"({"type":"ready","id":"A2"})"));
  auto out = sent_texts();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], R"({"type":"ice"})");
}

TEST_F(Descriptions, RemovalClearsEveryTraceOfTheAgent) {
  customer_with({"A1"});
  call->control_holder = "A1";
  call->clipboard_peer = "A1";
  call->pending_control_request = "A1";
  peer("A1").one_step = true;
  peer("A1").clipboard_announced = true;
  peer("A1").agent.password_proven = true;
  peer("A1").agent.control_request_queued = true;
  ASSERT_TRUE(signal(R"({"type":"left","id":"A1"})"));
  EXPECT_FALSE(call->control_holder);
  EXPECT_FALSE(call->clipboard_peer);
  EXPECT_FALSE(call->pending_control_request);
  // The record goes whole: admission, readiness, the first-picture wait, one-step and clipboard
  // flags, the password mark, the queued control request and the description task with it.
  EXPECT_TRUE(call->peers.empty());
}

class FakeConsole final : public ConsoleSource {
 public:
  bool release_held_input() override {
    ++releases;
    return true;
  }
  Monitor console_monitor() const override { return Monitor{"CONSOLE-1", 800, 600, 0, 0, true}; }
  int releases = 0;
};

TEST_F(Descriptions, AConsoleBoundCustomerLetsTheDesktopServiceGoWithItsLastAgent) {
  make({.host = true, .fixture = false, .console_bound = true});
  auto console = std::make_shared<FakeConsole>();
  call->env.connect_console = [console]() -> Task<Result<std::shared_ptr<ConsoleSource>>> {
    co_return std::static_pointer_cast<ConsoleSource>(console);
  };
  Password v;
  v.key.fill(3);
  call->credentials.verifier = v;
  ASSERT_TRUE(signal(R"({"type":"joined","id":"H1"})"));
  ASSERT_TRUE(signal(R"({"type":"request","id":"A1","name":"a","password":true})"));
  auto nonce = sent().at(0)["nonce"].get<std::string>();
  auto proof = hmac_sha256_hex(ByteView(v.key), ByteView(proof_message("H1", "A1", nonce)));
  ASSERT_TRUE(signal(nlohmann::json{{"type", "proof"}, {"id", "A1"}, {"proof", std::string(proof.view())}}));
  EXPECT_EQ(sent_texts(), std::vector<std::string>{R"({"to":"A1","type":"approve"})"});
  ASSERT_TRUE(call->console_source);
  ASSERT_EQ(call->monitors.size(), 1u);
  EXPECT_EQ(call->monitors[0].id, "CONSOLE-1");
  ASSERT_TRUE(signal(R"({"type":"ready","id":"A1"})"));
  EXPECT_FALSE(rec("A1").awaiting_first_frame);
  EXPECT_FALSE(links->specs.back().files_channel);
  call->control_holder = "A1";
  ASSERT_TRUE(signal(R"({"type":"left","id":"A1"})"));
  EXPECT_EQ(console->releases, 1);
  EXPECT_FALSE(call->console_source);
  EXPECT_TRUE(call->monitors.empty());
}

TEST_F(Descriptions, TheClipboardFilesChannelIsRequestedOncePerParticipant) {
  customer_with({"A1"});
  auto ex = call->env.blocking->executor();
  request_clipboard_files_channel(*call, ex, "A1");
  request_clipboard_files_channel(*call, ex, "A1");
  request_clipboard_files_channel(*call, ex, "Z9");
  ASSERT_TRUE(rec("A1").link);
  EXPECT_TRUE(rec("A1").link->clipboard_files_requested);
  for (int i = 0; i < 100 && links->last.at("A1")->channels_created.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(links->last.at("A1")->channels_created.load(), 1);
}

TEST_F(Descriptions, AnIceRestartThatFailsSendsNothing) {
  customer_with({"A1"});
  auto link = links->last.at("A1");
  link->negotiate_error = Error("ICE 수집 시간 초과");
  run(send_local_description("A1", link, call->signals));
  EXPECT_TRUE(sent().empty());
  link->negotiate_error.reset();
  run(send_local_description("A1", link, call->signals));
  auto out = sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["type"], "signal");
  EXPECT_FALSE(out[0].contains("relayRetry"));
  EXPECT_EQ(link->negotiate_args.back(), std::make_pair(true, true));
}

}  // namespace
}  // namespace tir::test
