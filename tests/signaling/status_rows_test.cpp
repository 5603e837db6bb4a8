// The status rows: their order, their equality and how each field follows the call state.
#include <gtest/gtest.h>

#include "fake_call.h"
#include "signaling/session_view.h"

namespace tir::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StatusRows : public ::testing::Test {
 protected:
  StatusRows() : call(std::make_shared<CallLog>()) {}
  session_view build() { return build_participant_status(call, now); }
  participant_view only_row() {
    auto v = build();
    EXPECT_EQ(v.participants.size(), 1u);
    return v.participants.empty() ? participant_view{} : v.participants.front();
  }
  // A customer-side peer with a live link and a picture.
  void add_viewing_peer(const std::string& id) {
    call.peers.push_back(id);
    call.participant_ids.insert(id);
    call.frames_sent.insert(id);
  }

  Clock::TimePoint now = Clock::TimePoint{} + std::chrono::hours(100);
  FakeCall call;
};

TEST_F(StatusRows, EmptyCallHasNoRows) { EXPECT_TRUE(build().participants.empty()); }

TEST_F(StatusRows, RowsAreSortedByIdBytesWithPrefixFirst) {
  call.peers = {"b", "abc", "ab"};
  call.requests = {{"aa", "요청자"}, {"B", "대문자"}};
  auto v = build();
  std::vector<std::string> keys;
  for (auto& r : v.participants) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "aa", "ab", "abc", "b"}));
}

TEST_F(StatusRows, RequestRowsCarryNameAndSecondsLeftAndNothingElse) {
  call.requests = {{"p1", "김상담"}};
  call.deadlines["p1"] = now + milliseconds(89'999);
  auto row = only_row();
  EXPECT_TRUE(row.join_requested);
  EXPECT_EQ(row.name, "김상담");
  EXPECT_EQ(row.approval_left, 89u);
  EXPECT_FALSE(row.screen_wait);
  EXPECT_FALSE(row.viewing || row.controlling || row.control_requested || row.files_ready);
  call.deadlines["p1"] = now - seconds(1);
  EXPECT_EQ(only_row().approval_left, 0u);
}

TEST_F(StatusRows, PeerWithoutKnownNameShowsCustomerPc) {
  call.peers = {"p1"};
  EXPECT_EQ(only_row().name, "고객 PC");
  call.agent_names["p1"] = "이상담";
  EXPECT_EQ(only_row().name, "이상담");
}

TEST_F(StatusRows, ScreenWaitCountsSecondsSinceTheWatchEntry) {
  call.peers = {"p1"};
  call.participant_ids.insert("p1");
  call.watch["p1"] = now - milliseconds(14'999);
  auto row = only_row();
  EXPECT_EQ(row.screen_wait, 14u);
  EXPECT_FALSE(row.viewing);
  call.watch["p1"] = now + seconds(3);
  EXPECT_EQ(only_row().screen_wait, 0u);
}

// One case per peer flag: the call-state fact that sets it.
struct PeerFlagCase {
  const char* name;
  std::function<void(FakeCall&)> arrange;
  bool participant_view::*flag;
};

class PeerFlag : public StatusRows, public ::testing::WithParamInterface<PeerFlagCase> {};

TEST_P(PeerFlag, FollowsTheCallState) {
  call.peers = {"p1"};
  EXPECT_FALSE(only_row().*(GetParam().flag)) << "set without its cause";
  GetParam().arrange(call);
  EXPECT_TRUE(only_row().*(GetParam().flag));
}

INSTANTIATE_TEST_SUITE_P(
    Each, PeerFlag,
    ::testing::Values(
        PeerFlagCase{"viewing_host_first_frame_sent",
                     [](FakeCall& c) {
                       c.participant_ids.insert("p1");
                       c.frames_sent.insert("p1");
                     },
                     &participant_view::viewing},
        PeerFlagCase{"viewing_agent_frames_decoded",
                     [](FakeCall& c) {
                       c.host = false;
                       c.participant_ids.insert("p1");
                       c.stats = std::make_shared<VideoReceiveStats>();
                       c.stats->frames_decoded = 1;
                     },
                     &participant_view::viewing},
        PeerFlagCase{"controlling_holder", [](FakeCall& c) { c.holder = "p1"; }, &participant_view::controlling},
        PeerFlagCase{"control_requested_pending", [](FakeCall& c) { c.pending_control = "p1"; },
                     &participant_view::control_requested},
        PeerFlagCase{"control_requested_queued", [](FakeCall& c) { c.queued_control.insert("p1"); },
                     &participant_view::control_requested},
        PeerFlagCase{"current_peer_one_step", [](FakeCall& c) { c.one_step_peers.insert("p1"); },
                     &participant_view::current_peer},
        PeerFlagCase{"can_take_control",
                     [](FakeCall& c) {
                       c.one_step_peers.insert("p1");
                       c.ready_peers.insert("p1");
                       c.participant_ids.insert("p1");
                       c.frames_sent.insert("p1");
                     },
                     &participant_view::can_take_control},
        PeerFlagCase{"files_ready", [](FakeCall& c) { c.files_open.insert("p1"); }, &participant_view::files_ready},
        PeerFlagCase{"retry_possible", [](FakeCall& c) { c.files["p1"].retry_possible = true; },
                     &participant_view::retry_possible},
        PeerFlagCase{"receiving", [](FakeCall& c) { c.files["p1"].receiving = true; }, &participant_view::receiving},
        PeerFlagCase{"sending", [](FakeCall& c) { c.files["p1"].sending = true; }, &participant_view::sending},
        PeerFlagCase{"file_clipboard_ready", [](FakeCall& c) { c.files["p1"].file_clipboard_ready = true; },
                     &participant_view::file_clipboard_ready},
        PeerFlagCase{"peer_clipboard_off", [](FakeCall& c) { c.blocked.insert("p1"); },
                     &participant_view::peer_clipboard_off}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusRows, ViewingNeedsALinkAndAPictureAndNoPendingWatch) {
  call.peers = {"p1"};
  call.frames_sent.insert("p1");
  EXPECT_FALSE(only_row().viewing) << "no participant";
  call.participant_ids.insert("p1");
  call.watch["p1"] = now;
  EXPECT_FALSE(only_row().viewing) << "first picture still awaited";
  call.watch.clear();
  EXPECT_TRUE(only_row().viewing);
}

TEST_F(StatusRows, ControlRequestsAndHandOverAreCustomerSideOnly) {
  call.host = false;
  add_viewing_peer("p1");
  call.pending_control = "p1";
  call.one_step_peers.insert("p1");
  call.ready_peers.insert("p1");
  auto row = only_row();
  EXPECT_FALSE(row.control_requested);
  EXPECT_FALSE(row.can_take_control);
}

TEST_F(StatusRows, FileRecordsAreSharedNotCopied) {
  call.peers = {"p1"};
  PeerFileStatus f;
  f.text = "보내는 중 · a.txt";
  f.file_offer = std::shared_ptr<const FileOffer>(std::make_shared<int>(1), reinterpret_cast<const FileOffer*>(1));
  call.files["p1"] = f;
  auto row = only_row();
  EXPECT_EQ(row.file_text, f.text);
  EXPECT_EQ(row.file_offer.get(), f.file_offer.get());
}

TEST_F(StatusRows, WaitingTimesInSeconds) {
  call.host = false;
  call.own_deadline = now + milliseconds(30'500);
  call.invite = now + seconds(100);
  auto v = build();
  EXPECT_EQ(v.approval_left, 30u);
  EXPECT_FALSE(v.code_left) << "the code's validity is the customer's";

  call.host = true;
  v = build();
  EXPECT_FALSE(v.approval_left);
  EXPECT_EQ(v.code_left, 100u);
  call.invite = now - seconds(1);
  EXPECT_EQ(build().code_left, 0u);
  call.invite.reset();
  EXPECT_FALSE(build().code_left);
}

TEST_F(StatusRows, NoticeShowsReconnectingOverTheStatusText) {
  call.status = "60초 안에 화면이 연결되지 않아 해당 요청을 종료했습니다.";
  EXPECT_EQ(build().notice, call.status);
  call.reconnecting_ = true;
  EXPECT_EQ(build().notice, "회선이 끊겨 재연결 중입니다.");
}

TEST_F(StatusRows, TextsAndListsAreCopied) {
  call.code_ = "12345678";
  call.diagnostics_ = "경로 탐색 중   연결 중";
  call.handover = {{"p2", "박상담"}};
  auto v = build();
  EXPECT_EQ(v.code, "12345678");
  EXPECT_EQ(v.diagnostics, call.diagnostics_);
  EXPECT_EQ(v.handover_targets, call.handover);
}

TEST_F(StatusRows, PcIdOnlyForAWellFormedTarget) {
  const std::string id = "D-0123456789abcdef01234567";
  struct Case {
    std::string target;
    bool present;
  } cases[] = {{id, true},
               {"12345678", false},
               {"D-0123456789ABCDEF01234567", false},
               {"D-0123456789abcdef0123456", false},
               {"D-0123456789abcdef012345678", false},
               {"E-0123456789abcdef01234567", false},
               {"D-0123456789abcdeg01234567", false}};
  for (auto& c : cases) {
    call.target_ = c.target;
    auto v = build();
    EXPECT_EQ(v.pc_id.has_value(), c.present) << c.target;
    if (c.present) {
      EXPECT_EQ(*v.pc_id, c.target);
    }
  }
}

TEST_F(StatusRows, PeerLabelIsShared) {
  call.label = std::make_shared<PeerLabel>(PeerLabel{"우리 고객", "wss://s", "D-x", "PC1"});
  EXPECT_EQ(build().peer_label.get(), call.label.get());
}

// One case per top-level flag: the call-state fact that sets it, and one that keeps it clear.
struct ViewFlagCase {
  const char* name;
  std::function<void(FakeCall&, Clock::TimePoint)> arrange;
  bool session_view::*flag;
};

class ViewFlag : public StatusRows, public ::testing::WithParamInterface<ViewFlagCase> {};

TEST_P(ViewFlag, FollowsTheCallState) {
  call.stable_ = true;  // keeps renew_offered clear by default
  EXPECT_FALSE(build().*(GetParam().flag)) << "set without its cause";
  GetParam().arrange(call, now);
  EXPECT_TRUE(build().*(GetParam().flag));
}

INSTANTIATE_TEST_SUITE_P(
    Each, ViewFlag,
    ::testing::Values(
        ViewFlagCase{"renew_offered_customer_not_stable", [](FakeCall& c, auto) { c.stable_ = false; },
                     &session_view::renew_offered},
        ViewFlagCase{"server_unanswered_degraded", [](FakeCall& c, auto) { c.degraded_ = true; },
                     &session_view::server_unanswered},
        ViewFlagCase{"renewing_within_10s", [](FakeCall& c, auto now) { c.renew = now - milliseconds(9'999); },
                     &session_view::renewing},
        ViewFlagCase{"clipboard_off", [](FakeCall& c, auto) { c.clipboard_off_ = true; },
                     &session_view::clipboard_off},
        ViewFlagCase{"clipboard_available_window", [](FakeCall& c, auto) { c.has_view_ = true; },
                     &session_view::clipboard_available},
        ViewFlagCase{"paused", [](FakeCall& c, auto) { c.paused_ = true; }, &session_view::paused},
        ViewFlagCase{"host_waits_for_user", [](FakeCall& c, auto) { c.announced = true; },
                     &session_view::host_waits_for_user},
        ViewFlagCase{"control_pending", [](FakeCall& c, auto) { c.control_pending_ = true; },
                     &session_view::control_pending},
        ViewFlagCase{"relayed_agent_path",
                     [](FakeCall& c, auto) {
                       c.host = false;
                       c.path = kPathRelayed;
                     },
                     &session_view::relayed},
        ViewFlagCase{"low_change_quiet_report",
                     [](FakeCall& c, auto now) {
                       c.quiet = true;
                       c.quiet_at = now - milliseconds(1'999);
                     },
                     &session_view::low_change}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusRows, FlagsKeptClearByTheirConditions) {
  // renew_offered: not for a stable code, an installed host or an agent.
  call.stable_ = true;
  EXPECT_FALSE(build().renew_offered);
  call.stable_ = false;
  call.console_bound_ = true;
  EXPECT_FALSE(build().renew_offered);
  call.console_bound_ = false;
  call.host = false;
  EXPECT_FALSE(build().renew_offered);
  call.host = true;

  // renewing: a renewal 10 s old or older no longer counts; one in the future does.
  call.renew = now - seconds(10);
  EXPECT_FALSE(build().renewing);
  call.renew = now + seconds(1);
  EXPECT_TRUE(build().renewing);

  // clipboard_available: not with the fixture, an installed host or a console customer.
  call.has_view_ = true;
  for (bool FakeCall::*off : {&FakeCall::fixture_, &FakeCall::console_bound_, &FakeCall::peer_console}) {
    call.*off = true;
    EXPECT_FALSE(build().clipboard_available);
    call.*off = false;
  }

  // relayed: not on the customer side, not while reconnecting, not for another path.
  call.path = kPathRelayed;
  EXPECT_FALSE(build().relayed);
  call.host = false;
  call.reconnecting_ = true;
  EXPECT_FALSE(build().relayed);
  call.reconnecting_ = false;
  call.path = 1;
  EXPECT_FALSE(build().relayed);

  // low_change: a stale report, a silent server or a pause hide it; no report time shows it.
  call.quiet = true;
  call.quiet_at = now - seconds(2);
  EXPECT_FALSE(build().low_change);
  call.quiet_at.reset();
  EXPECT_TRUE(build().low_change);
  call.degraded_ = true;
  EXPECT_FALSE(build().low_change);
  call.degraded_ = false;
  call.paused_ = true;
  EXPECT_FALSE(build().low_change);

  EXPECT_FALSE(build().ended);
}

TEST_F(StatusRows, RebuildingAnUnchangedCallGivesAnEqualView) {
  add_viewing_peer("p1");
  call.requests = {{"p2", "요청"}};
  call.deadlines["p2"] = now + seconds(50);
  call.label = std::make_shared<PeerLabel>(PeerLabel{"a", "b", "c", "d"});
  call.handover = {{"p1", "x"}};
  EXPECT_TRUE(build() == build());
}

TEST_F(StatusRows, EqualityComparesEveryField) {
  add_viewing_peer("p1");
  const auto base = build();

  // Shared label: same record, or four equal texts.
  auto a = base;
  auto b = base;
  a.peer_label = std::make_shared<PeerLabel>(PeerLabel{"x", "y", "z", "w"});
  b.peer_label = std::make_shared<PeerLabel>(PeerLabel{"x", "y", "z", "w"});
  EXPECT_TRUE(a == b);
  b.peer_label = std::make_shared<PeerLabel>(PeerLabel{"x", "y", "z", "W"});
  EXPECT_FALSE(a == b);
  b.peer_label = nullptr;
  EXPECT_FALSE(a == b);

  // File records by identity, not by content.
  a = base;
  b = base;
  auto holder = std::make_shared<int>(0);
  a.participants[0].file_offer = std::shared_ptr<const FileOffer>(holder, reinterpret_cast<const FileOffer*>(8));
  b.participants[0].file_offer = std::shared_ptr<const FileOffer>(holder, reinterpret_cast<const FileOffer*>(16));
  EXPECT_FALSE(a == b);

  std::vector<std::function<void(session_view&)>> changes = {
      [](session_view& v) { v.approval_left = 1; },
      [](session_view& v) { v.code_left = 0; },
      [](session_view& v) { v.code = "1"; },
      [](session_view& v) { v.participants.push_back({}); },
      [](session_view& v) { v.participants[0].name = "다른"; },
      [](session_view& v) { v.participants[0].file_text = "x"; },
      [](session_view& v) { v.participants[0].screen_wait = 3; },
      [](session_view& v) { v.participants[0].sending = true; },
      [](session_view& v) { v.notice = "n"; },
      [](session_view& v) { v.handover_targets.push_back({"a", "b"}); },
      [](session_view& v) { v.diagnostics = "d"; },
      [](session_view& v) { v.pc_id = "D-"; },
      [](session_view& v) { v.low_change = true; },
      [](session_view& v) { v.ended = true; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    auto changed = base;
    changes[i](changed);
    EXPECT_FALSE(changed == base) << "change " << i;
  }
}

}  // namespace
}  // namespace tir::test
