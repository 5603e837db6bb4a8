// The control-channel dispatch of both roles, the clipboard settings and the support state.
#include "control_fixture.h"

#include <functional>

#include "call/clipboard_settings.h"
#include "call/control_dispatch.h"
#include "call/support_state.h"
#include "call/tick.h"

namespace tir::test {
namespace {

using namespace std::chrono_literals;

// ---- customer side ----

class CustomerDispatchTest : public ControlFixture {
 protected:
  void SetUp() override { host({"A", "B"}); }
};

TEST_F(CustomerDispatchTest, PingIsAnsweredWithItsNumberOrNull) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"ping","n":7,"decodeBusy":false,"rttMs":20})", R"({"n":7,"quiet":false,"type":"pong"})"},
      {R"({"type":"ping","decodeBusy":false})", R"({"n":null,"quiet":false,"type":"pong"})"},
      {R"({"type":"ping","n":-1})", R"({"n":null,"quiet":false,"type":"pong"})"},
      {R"({"type":"ping","n":2.5,"decodeBusy":"yes"})", R"({"n":null,"quiet":false,"type":"pong"})"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    ASSERT_TRUE(dispatch("A", in));
    EXPECT_EQ(take("A"), std::vector<std::string>{want});
  }
}

TEST_F(CustomerDispatchTest, PongIsQuietOnlyForAnIdleVisibleViewerAndNeverWhilePaused) {
  call.control.viewer_idle = [](const CallState&, const Participant&) { return true; };
  ASSERT_TRUE(dispatch("A", R"({"type":"ping","n":1})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"n":1,"quiet":true,"type":"pong"})"});
  participant("A").hidden = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"ping","n":2})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"n":2,"quiet":false,"type":"pong"})"});
  participant("A").hidden = false;
  call.paused = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"ping","n":3})"));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"n":3,"quiet":false,"type":"pong"})"});
}

TEST_F(CustomerDispatchTest, QualityVisibilityAndMonitorSelection) {
  Participant& a = participant("A");
  a.refresh = false;
  ASSERT_TRUE(dispatch("A", R"({"type":"quality","mode":"Sharp"})"));
  EXPECT_EQ(a.quality, QualityMode::Auto);
  EXPECT_FALSE(a.refresh);
  ASSERT_TRUE(dispatch("A", R"({"type":"quality","mode":"sharp"})"));
  EXPECT_EQ(a.quality, QualityMode::Sharp);
  EXPECT_TRUE(a.refresh);

  ASSERT_TRUE(dispatch("A", R"({"type":"viewer-visibility","hidden":1})"));
  EXPECT_FALSE(a.hidden);
  ASSERT_TRUE(dispatch("A", R"({"type":"viewer-visibility","hidden":true})"));
  EXPECT_TRUE(a.hidden);

  a.refresh = false;
  frames("A", 1, 2);
  ASSERT_TRUE(dispatch("A", R"({"type":"select-monitor","id":"NOPE"})"));
  EXPECT_EQ(a.monitor, "DISPLAY1");
  EXPECT_TRUE(a.refresh) << "an unknown id only sends the list again";
  EXPECT_TRUE(a.picture_ready);
  ASSERT_TRUE(dispatch("A", R"({"type":"select-monitor","id":"DISPLAY2"})"));
  EXPECT_EQ(a.monitor, "DISPLAY2");
  EXPECT_FALSE(a.first_frame);
  EXPECT_FALSE(a.picture_ready);
}

TEST_F(CustomerDispatchTest, HolderSwitchingMonitorReleasesItsButton) {
  granted_to("A");
  injector->set_held(true);
  ASSERT_TRUE(dispatch("B", R"({"type":"select-monitor","id":"DISPLAY2"})"));
  EXPECT_TRUE(injector->held()) << "not the holder";
  ASSERT_TRUE(dispatch("A", R"({"type":"select-monitor","id":"DISPLAY2"})"));
  EXPECT_FALSE(injector->held());
}

TEST_F(CustomerDispatchTest, LocalDialogLetsOnlyPingQualityAndMonitorThrough) {
  granted_to("A");
  frames("A", 1, 5);
  call.local_dialog_open = true;
  only(&RemotePeer::AgentPart::password_proven, {"B"});
  ASSERT_TRUE(dispatch("A", R"({"type":"click","epoch":1,"frame":3})"));
  EXPECT_TRUE(injector->applied().empty());
  ASSERT_TRUE(dispatch("B", R"({"type":"request-control"})"));
  EXPECT_EQ(call.control_holder, "A");
  EXPECT_TRUE(take("B").empty());
  ASSERT_TRUE(dispatch("A", R"({"type":"ping","n":4})"));
  EXPECT_EQ(take("A").size(), 1u);
  ASSERT_TRUE(dispatch("A", R"({"type":"quality","mode":"eco"})"));
  EXPECT_EQ(participant("A").quality, QualityMode::Eco);
  ASSERT_TRUE(dispatch("A", R"({"type":"clipboard-setting","enabled":false,"oneStep":false})"));
  EXPECT_TRUE(rec("A").clipboard_blocked) << "decided before the local-dialog rule";
}

TEST_F(CustomerDispatchTest, MessagesOfUnknownOrUnadmittedPeersAndWithoutChannelAreIgnored) {
  peer("B").agent.admitted_name.reset();
  ASSERT_TRUE(dispatch("B", R"({"type":"ping","n":1})"));
  EXPECT_TRUE(take("B").empty());
  participant("A").control_channel.reset();
  ASSERT_TRUE(dispatch("A", R"({"type":"ping","n":1})"));
  EXPECT_TRUE(take("A").empty());
}

TEST_F(CustomerDispatchTest, PausedFixtureAnswersEverythingWithDenied) {
  call.fixture = true;
  call.paused = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"click","epoch":0})"));
  ASSERT_TRUE(dispatch("A", R"({"type":"whatever"})"));
  EXPECT_EQ(take("A"), (std::vector<std::string>{R"({"type":"denied"})", R"({"type":"denied"})"}));
}

// ---- clipboard settings ----

TEST_F(CustomerDispatchTest, ClipboardSettingBlocksUnlessEnabledIsTrue) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"type":"clipboard-setting","enabled":true})", false},
      {R"({"type":"clipboard-setting"})", true},
      {R"({"type":"clipboard-setting","enabled":"true"})", true},
      {R"({"type":"clipboard-setting","enabled":false})", true},
  };
  for (const auto& [msg, blocked] : cases) {
    SCOPED_TRACE(msg);
    ASSERT_TRUE(dispatch("A", msg));
    EXPECT_EQ(rec("A").clipboard_blocked, blocked);
  }
  peer("B").ready = false;
  ASSERT_TRUE(dispatch("B", R"({"type":"clipboard-setting","enabled":false})"));
  EXPECT_FALSE(rec("B").clipboard_blocked) << "only from a ready peer";
}

TEST_F(CustomerDispatchTest, OneStepInAConsoleModeClearsThePendingRequestInstead) {
  call.pending_control_request = "A";
  ASSERT_TRUE(dispatch("A", R"({"type":"clipboard-setting","enabled":true,"oneStep":true})"));
  EXPECT_FALSE(rec("A").one_step);
  EXPECT_FALSE(call.pending_control_request);
  call.has_view = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"clipboard-setting","enabled":true,"oneStep":true})"));
  EXPECT_TRUE(rec("A").one_step);
}

TEST_F(CustomerDispatchTest, SettingsAreSentOncePerPeerUntilTheSwitchEmptiesTheSet) {
  call.has_view = true;
  run(send_clipboard_settings(call));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"enabled":true,"oneStep":true,"type":"clipboard-setting"})"});
  EXPECT_EQ(take("B").size(), 1u);
  run(send_clipboard_settings(call));
  EXPECT_TRUE(take("A").empty());
  control["B"]->fail_sends = true;
  call.clipboard_off = true;
  only(&RemotePeer::clipboard_announced, {});
  run(send_clipboard_settings(call));
  EXPECT_EQ(take("A"), std::vector<std::string>{R"({"enabled":false,"oneStep":true,"type":"clipboard-setting"})"});
  EXPECT_FALSE(rec("B").clipboard_announced) << "a failed send is tried again";
  control["B"]->fail_sends = false;
  run(send_clipboard_settings(call));
  EXPECT_EQ(take("B").size(), 1u);
  call.console_bound = true;
  only(&RemotePeer::clipboard_announced, {});
  run(send_clipboard_settings(call));
  EXPECT_TRUE(take("A").empty());
}

// ---- one-step support on the customer side ----

class SupportTest : public ControlFixture {
 protected:
  void SetUp() override {
    host({"A", "B"}, false, /*has_view=*/true);
    only(&RemotePeer::one_step, {"A", "B"});
  }
  nlohmann::json last(const std::string& id) {
    auto v = take(id);
    EXPECT_FALSE(v.empty());
    return v.empty() ? nlohmann::json() : J(v.back());
  }
};

TEST_F(SupportTest, HolderSeesTheOthersAndTheRestSeeThemselvesInactive) {
  only(&RemotePeer::support_ready, {"A", "B"});
  granted_to("A");
  run(support_broadcast_state(call));
  EXPECT_EQ(take("A"), std::vector<std::string>{
                           R"({"active":true,"epoch":1,"others":[["B","상담원 B"]],"paused":false,"type":"support-state"})"});
  EXPECT_EQ(take("B"),
            std::vector<std::string>{R"({"active":false,"epoch":1,"others":[],"paused":false,"type":"support-state"})"});
  run(support_broadcast_state(call));
  EXPECT_TRUE(take("A").empty()) << "an unchanged state is not sent again";
  call.control_epoch = 9;
  run(support_broadcast_state(call));
  EXPECT_EQ(last("A")["epoch"], 9);
  EXPECT_EQ(last("B")["epoch"], 9) << "a change of the epoch alone is broadcast to everyone";
}

TEST_F(SupportTest, WhilePausedNobodyIsActive) {
  only(&RemotePeer::support_ready, {"A", "B"});
  granted_to("A");
  call.paused = true;
  run(support_broadcast_state(call));
  EXPECT_EQ(take("A"),
            std::vector<std::string>{R"({"active":false,"epoch":1,"others":[],"paused":true,"type":"support-state"})"});
}

TEST_F(SupportTest, FailedSendMakesTheNextRunSendToEveryone) {
  only(&RemotePeer::support_ready, {"A", "B"});
  control["B"]->fail_sends = true;
  run(support_broadcast_state(call));
  EXPECT_EQ(take("A").size(), 1u);
  control["B"]->fail_sends = false;
  run(support_broadcast_state(call));
  EXPECT_EQ(take("A").size(), 1u);
  EXPECT_EQ(take("B").size(), 1u);
}

TEST_F(SupportTest, NothingIsSentWithoutOneStepPeers) {
  only(&RemotePeer::one_step, {});
  only(&RemotePeer::support_ready, {"A", "B"});
  run(support_broadcast_state(call));
  EXPECT_TRUE(take("A").empty());
}

TEST_F(SupportTest, PendingRequesterIsGrantedOnlyWhenReadyAndShowingPictures) {
  call.pending_control_request = "A";
  peer("A").awaiting_first_frame = clock.now();
  run(support_broadcast_state(call));
  EXPECT_FALSE(call.control_holder) << "not support-ready";
  only(&RemotePeer::support_ready, {"A"});
  run(support_broadcast_state(call));
  EXPECT_FALSE(call.control_holder) << "still awaiting its first picture";
  EXPECT_EQ(call.pending_control_request, "A");
  for (auto& [id, p] : call.peers) p.awaiting_first_frame.reset();
  run(support_broadcast_state(call));
  EXPECT_EQ(call.control_holder, "A");
  EXPECT_FALSE(call.pending_control_request);
}

TEST_F(SupportTest, FailedAutomaticGrantSetsTheStatus) {
  call.pending_control_request = "A";
  only(&RemotePeer::support_ready, {"A"});
  control["A"]->fail_sends = true;
  run(support_broadcast_state(call));
  EXPECT_EQ(call.status, "제어 연결 실패 · 데이터 채널이 열려 있지 않습니다.");
  EXPECT_FALSE(call.pending_control_request);
}

TEST_F(SupportTest, RosterSortsByBytesWithPrefixesFirst) {
  for (auto& [id, p] : call.peers) p.agent.admitted_name.reset();
  const std::vector<std::pair<std::string, std::string>> admitted = {
      {"ab", "x"}, {"a", "y"}, {"b", "z"}, {"\xc3\xa9", "w"}, {"B", "v"}};
  for (const auto& [id, name] : admitted) peer(id).agent.admitted_name = name;
  only(&RemotePeer::support_ready, {"ab", "a", "b", "\xc3\xa9", "B", "not-admitted"});
  auto roster = support_roster(call);
  std::vector<std::string> ids;
  for (auto& [id, name] : roster) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
}

TEST_F(SupportTest, SupportReadyJoinsAndPassHandsControlOn) {
  ASSERT_TRUE(dispatch("A", R"({"type":"support-ready"})"));
  ASSERT_TRUE(dispatch("B", R"({"type":"support-ready"})"));
  EXPECT_EQ(peers_where([](const RemotePeer& p) { return p.support_ready; }), (std::set<std::string>{"A", "B"}));
  granted_to("A");
  struct PassCase {
    const char* name;
    std::string sender;
    std::string msg;
  };
  const std::vector<PassCase> ignored = {
      {"to_itself", "A", R"({"type":"support-pass","to":"A","epoch":1})"},
      {"previous_epoch", "A", R"({"type":"support-pass","to":"B","epoch":0})"},
      {"not_the_holder", "B", R"({"type":"support-pass","to":"A","epoch":1})"},
      {"missing_epoch", "A", R"({"type":"support-pass","to":"B"})"},
      {"to_not_a_string", "A", R"({"type":"support-pass","to":5,"epoch":1})"},
  };
  for (const auto& c : ignored) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(dispatch(c.sender, c.msg));
    EXPECT_EQ(call.control_holder, "A");
  }
  peer("B").awaiting_first_frame = clock.now();
  ASSERT_TRUE(dispatch("A", R"({"type":"support-pass","to":"B","epoch":1})"));
  EXPECT_EQ(call.control_holder, "A") << "B has not shown its first picture";
  for (auto& [id, p] : call.peers) p.awaiting_first_frame.reset();
  peer("B").one_step = false;
  ASSERT_TRUE(dispatch("A", R"({"type":"support-pass","to":"B","epoch":1})"));
  EXPECT_EQ(call.control_holder, "A") << "B is outside the one-step peers";
  peer("B").one_step = true;
  ASSERT_TRUE(dispatch("A", R"({"type":"support-pass","to":"B","epoch":1})"));
  EXPECT_EQ(call.control_holder, "B");
  EXPECT_EQ(call.control_epoch, 2u);
}

// ---- agent side ----

class AgentDispatchTest : public ControlFixture {
 protected:
  void SetUp() override { agent("C1"); }
};

TEST_F(AgentDispatchTest, PongMatchesOnlyThePendingPing) {
  call.control.pending_ping = PendingPing{3, clock.now()};
  clock.advance(40ms);
  ASSERT_TRUE(dispatch("C1", R"({"type":"pong","n":2,"quiet":true})"));
  EXPECT_TRUE(call.control.pending_ping);
  ASSERT_TRUE(dispatch("C1", R"({"type":"pong","n":null,"quiet":true})"));
  EXPECT_TRUE(call.control.pending_ping);
  ASSERT_TRUE(dispatch("C1", R"({"type":"pong","n":3,"quiet":true})"));
  EXPECT_FALSE(call.control.pending_ping);
  EXPECT_EQ(call.control.last_rtt, std::chrono::duration_cast<Clock::Duration>(40ms));
  EXPECT_TRUE(call.peer_quiet);
  clock.advance(10ms);
  ASSERT_TRUE(dispatch("C1", R"({"type":"pong","n":3,"quiet":false})"));
  EXPECT_TRUE(call.peer_quiet) << "a second pong with the same number changes nothing";
}

TEST_F(AgentDispatchTest, GrantedTakesControlAndAnswersClipboardReady) {
  call.control_request_pending = true;
  ASSERT_TRUE(dispatch("C1", R"({"type":"granted"})"));
  EXPECT_FALSE(call.control_holder) << "no usable epoch";
  ASSERT_TRUE(dispatch("C1", R"({"type":"granted","epoch":4})"));
  EXPECT_EQ(call.control_holder, "C1");
  EXPECT_EQ(call.clipboard_peer, "C1");
  EXPECT_EQ(call.control_epoch, 4u);
  EXPECT_FALSE(call.control_request_pending);
  EXPECT_EQ(call.status, "고객이 원격 제어를 허용했습니다.");
  EXPECT_EQ(take_out(), "원격 제어 허용됨\n");
  EXPECT_EQ(take("C1"), std::vector<std::string>{R"({"epoch":4,"type":"clipboard-ready"})"});
}

TEST_F(AgentDispatchTest, ViewerStatusFollowsControl) {
  call.viewer_status = make_watch(ViewerStatus::none()).first;
  ASSERT_TRUE(dispatch("C1", R"({"type":"granted","epoch":6})"));
  EXPECT_EQ(call.viewer_status.get(), ViewerStatus::control(6));
  call.control_holder.reset();  // the server's "control" notice ended it
  run(call_tick_step(call));
  EXPECT_EQ(call.viewer_status.get(), ViewerStatus::none());
}

TEST_F(AgentDispatchTest, FirstListRestoresTheContactsSavedQuality) {
  call.server = "wss://s";
  call.host_identity = HostIdentity{"D-0123456789abcdef01234567", "고객 PC"};
  call.control.load_contacts = [] {
    Contact other;
    other.server = "wss://other";
    other.address = "D-0123456789abcdef01234567";
    other.quality = QualityMode::Original;
    Contact mine = other;
    mine.server = "wss://s";
    mine.quality = QualityMode::Eco;
    return Result<std::vector<Contact>>(std::vector<Contact>{other, mine});
  };
  ASSERT_TRUE(dispatch("C1", R"({"type":"monitors","items":[],"selected":"","quality":"sharp"})"));
  EXPECT_TRUE(call.connection_recorded);
  EXPECT_EQ(take("C1"), std::vector<std::string>{R"({"mode":"eco","type":"quality"})"});
  ASSERT_TRUE(dispatch("C1", R"({"type":"monitors","items":[],"selected":"","quality":"sharp"})"));
  EXPECT_TRUE(take("C1").empty()) << "only the first list";
}

TEST_F(AgentDispatchTest, GrantedFromAConsolePeerSetsNoClipboardPeer) {
  call.peer_is_console = true;
  ASSERT_TRUE(dispatch("C1", R"({"type":"granted","epoch":1})"));
  EXPECT_EQ(call.control_holder, "C1");
  EXPECT_FALSE(call.clipboard_peer);
  EXPECT_TRUE(take("C1").empty());
}

TEST_F(AgentDispatchTest, ControlDenied) {
  call.control_request_pending = true;
  ASSERT_TRUE(dispatch("C1", R"({"type":"control-denied"})"));
  EXPECT_FALSE(call.control_request_pending);
  EXPECT_EQ(call.status, "고객이 제어 요청을 거절했습니다.");
}

TEST_F(AgentDispatchTest, MonitorsArePublishedWithTheControlStamp) {
  auto rx = call.control.display_list.subscribe();
  ASSERT_TRUE(dispatch("C1", R"({"type":"monitors","selected":"D"})"));
  EXPECT_FALSE(call.control.display_list.get()) << "no items: refused";
  ASSERT_TRUE(dispatch("C1", R"({"type":"monitors","items":[],"selected":"","quality":"Sharp"})"));
  EXPECT_FALSE(call.control.display_list.get()) << "unknown quality name: refused";
  ASSERT_TRUE(dispatch("C1", R"({"type":"granted","epoch":2})"));
  ASSERT_TRUE(dispatch(
      "C1",
      R"({"type":"monitors","items":[{"id":"D","width":1920,"height":1080,"primary":true}],"selected":"D","since":null,"video":null,"paused":false,"quality":"sharp","oneStep":true})"));
  auto list = call.control.display_list.get();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->items.size(), 1u);
  EXPECT_EQ(list->quality, QualityMode::Sharp);
  EXPECT_EQ(list->control_epoch, 2u);
  EXPECT_TRUE(rec("C1").one_step);
  ASSERT_TRUE(dispatch("C1", R"({"type":"monitors","items":[],"selected":"","paused":true,"paused":false,"tools":true})"));
  EXPECT_FALSE(call.control.display_list.get()->paused) << "a key given twice keeps its last value";
  call.control_request_pending = true;
  ASSERT_TRUE(dispatch("C1", R"({"type":"monitors","items":[],"selected":"","paused":true})"));
  EXPECT_TRUE(call.paused);
  EXPECT_FALSE(call.control_request_pending);
  EXPECT_FALSE(call.control.display_list.get()->control_epoch) << "no stamp while paused";
}

TEST_F(AgentDispatchTest, OneStepMonitorsInAConsoleModeDoNotAddTheCustomer) {
  call.has_view = false;
  ASSERT_TRUE(dispatch("C1", R"({"type":"monitors","items":[],"selected":"","oneStep":true})"));
  EXPECT_TRUE(no_peer([](const RemotePeer& p) { return p.one_step; }));
}

TEST_F(AgentDispatchTest, SupportStateDecidesControlAndTheHandOverList) {
  only(&RemotePeer::one_step, {"C1"});
  ASSERT_TRUE(dispatch("C1", R"({"type":"granted","epoch":3})"));
  ASSERT_TRUE(dispatch(
      "C1", R"({"type":"support-state","active":true,"epoch":3,"paused":false,"others":[["X","엑스"],["Y","와이"],["Z","제트"]]})"));
  EXPECT_EQ(call.handover_targets,
            (std::vector<std::pair<std::string, std::string>>{{"X", "엑스"}, {"Y", "와이"}}));
  ASSERT_TRUE(dispatch("C1", R"({"type":"support-state","active":true,"epoch":3,"paused":false,"others":[["X"]]})"));
  EXPECT_TRUE(call.handover_targets.empty()) << "an unreadable list leaves the list empty";
  ASSERT_TRUE(dispatch("C1", R"({"type":"support-state","active":false,"epoch":2,"paused":false,"others":[]})"));
  EXPECT_EQ(call.control_holder, "C1") << "a lower epoch is stale";
  call.control.file_clipboard.holder = "C1";
  ASSERT_TRUE(dispatch("C1", R"({"type":"support-state","active":false,"epoch":4,"paused":false,"others":[]})"));
  EXPECT_FALSE(call.control_holder);
  EXPECT_FALSE(call.clipboard_peer);
  EXPECT_FALSE(call.control.file_clipboard.holder);
  EXPECT_EQ(call.status, "원격 제어가 해제되었습니다.");
}

TEST_F(AgentDispatchTest, AgentSendsSupportReadyOnceAfterTheFirstPicture) {
  only(&RemotePeer::one_step, {"C1"});
  call.video_stats = std::make_shared<VideoReceiveStats>();
  run(support_broadcast_state(call));
  EXPECT_TRUE(take("C1").empty());
  call.video_stats->frames_decoded = 1;
  run(support_broadcast_state(call));
  run(support_broadcast_state(call));
  EXPECT_EQ(take("C1"), std::vector<std::string>{R"({"type":"support-ready"})"});
}

TEST_F(AgentDispatchTest, ClipboardHelloOnlyWithoutLeaseAndWhileNotPaused) {
  add_clip_channel("C1");
  run(send_clip_hello(call));
  EXPECT_EQ(take_clip("C1"), std::vector<std::string>{R"({"type":"clip-hello"})"});
  call.control.file_clipboard.lease = std::string(32, 'a');
  run(send_clip_hello(call));
  EXPECT_TRUE(take_clip("C1").empty());
  call.control.file_clipboard.lease.clear();
  call.paused = true;
  run(send_clip_hello(call));
  EXPECT_TRUE(take_clip("C1").empty());
  call.paused = false;
  call.is_host = true;
  run(send_clip_hello(call));
  EXPECT_TRUE(take_clip("C1").empty()) << "the customer side sends nothing";
}

// The "monitors" reader on the received text as the control channel parses it: a key given twice
// keeps its last value, whether that value makes the message readable or not.
TEST(MonitorsReader, RepeatedKeyKeepsItsLastValue) {
  constexpr std::string_view kItem = R"([{"id":"D1","width":1920,"height":1080,"primary":true}])";
  const auto text = [&](std::string_view rest) {
    return std::string(R"({"type":"monitors","items":)") + std::string(kItem) + R"(,"selected":"D1")" +
           std::string(rest) + "}";
  };
  struct Row {
    const char* name;
    std::string text;
    bool readable;
    std::function<void(const DisplayList&)> check;
  };
  const Row rows[] = {
      {"paused_true_then_false", text(R"(,"paused":true,"paused":false)"), true,
       [](const DisplayList& l) { EXPECT_FALSE(l.paused); }},
      {"paused_false_then_true", text(R"(,"paused":false,"paused":true)"), true,
       [](const DisplayList& l) { EXPECT_TRUE(l.paused); }},
      {"bad_quality_then_good", text(R"(,"quality":"Sharp","quality":"eco")"), true,
       [](const DisplayList& l) { EXPECT_EQ(l.quality, QualityMode::Eco); }},
      {"good_quality_then_bad", text(R"(,"quality":"eco","quality":"Sharp")"), false, nullptr},
      {"selected_twice", text(R"(,"selected":"D2")"), true,
       [](const DisplayList& l) { EXPECT_EQ(l.selected, "D2"); }},
      {"selected_then_wrong_type", text(R"(,"selected":7)"), false, nullptr},
      {"items_replaced_by_empty",
       R"({"items":[{"id":"D1","width":1,"height":1,"primary":true}],"selected":"","items":[]})", true,
       [](const DisplayList& l) { EXPECT_TRUE(l.items.empty()); }},
      {"video_then_null", text(R"(,"video":{"width":2,"height":2,"kbps":1,"fps":1},"video":null)"), true,
       [](const DisplayList& l) { EXPECT_FALSE(l.video); }},
      {"since_null_then_number", text(R"(,"since":null,"since":90000)"), true,
       [](const DisplayList& l) { EXPECT_EQ(l.since, 90000u); }},
      {"width_twice_in_a_monitor",
       R"({"items":[{"id":"D1","width":"x","height":1,"primary":true,"width":640}],"selected":"D1"})", true,
       [](const DisplayList& l) { EXPECT_EQ(l.items.at(0).width, 640u); }},
      {"minimized_true_then_null", text(R"(,"supportMinimized":true,"supportMinimized":null)"), true,
       [](const DisplayList& l) { EXPECT_FALSE(l.support_minimized); }},
  };
  for (const Row& r : rows) {
    auto parsed = parse_message(r.text);
    ASSERT_TRUE(parsed) << r.name;
    auto list = read_display_list(*parsed);
    EXPECT_EQ(list.has_value(), r.readable) << r.name;
    if (list && r.check) r.check(*list);
  }
}

}  // namespace
}  // namespace tir::test
