// The status rows: their order, their equality and how each field follows the call's snapshot.
#include <gtest/gtest.h>

#include "signaling/session_control.h"
#include "signaling/session_view.h"

namespace tir::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class StatusRows : public ::testing::Test {
 protected:
  StatusRows() { call.host = true; }
  SessionView build() { return build_participant_status(call, now); }
  ParticipantView only_row() {
    auto v = build();
    EXPECT_EQ(v.participants.size(), 1u);
    return v.participants.empty() ? ParticipantView{} : v.participants.front();
  }
  // The peer with this id, added (without a link) when the call has none yet.
  PeerSnapshot& peer(const std::string& id) { return peer_of(call, id); }
  static PeerSnapshot& peer_of(CallSnapshot& c, const std::string& id) {
    for (auto& p : c.peers)
      if (p.id == id) return p;
    c.peers.push_back(PeerSnapshot{});
    c.peers.back().id = id;
    return c.peers.back();
  }
  // A customer-side peer with a live link and a picture.
  void add_viewing_peer(const std::string& id) {
    peer(id).linked = true;
    peer(id).first_frame_sent = true;
  }

  Clock::TimePoint now = Clock::TimePoint{} + std::chrono::hours(100);
  CallSnapshot call;
};

TEST_F(StatusRows, EmptyCallHasNoRows) { EXPECT_TRUE(build().participants.empty()); }

TEST_F(StatusRows, RowsAreSortedByIdBytesWithPrefixFirst) {
  for (const char* id : {"b", "abc", "ab"}) peer(id);
  call.requests = {{"aa", "요청자", std::nullopt}, {"B", "대문자", std::nullopt}};
  auto v = build();
  std::vector<std::string> keys;
  for (auto& r : v.participants) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "aa", "ab", "abc", "b"}));
}

TEST_F(StatusRows, RequestRowsCarryNameAndSecondsLeftAndNothingElse) {
  call.requests = {{"p1", "김상담", now + milliseconds(89'999)}};
  auto row = only_row();
  EXPECT_TRUE(row.join_requested);
  EXPECT_EQ(row.name, "김상담");
  EXPECT_EQ(row.approval_left, 89u);
  EXPECT_FALSE(row.screen_wait);
  EXPECT_FALSE(row.viewing || row.controlling || row.control_requested || row.files_ready);
  call.requests[0].approval_deadline = now - seconds(1);
  EXPECT_EQ(only_row().approval_left, 0u);
}

TEST_F(StatusRows, PeerWithoutKnownNameShowsCustomerPc) {
  peer("p1");
  EXPECT_EQ(only_row().name, "고객 PC");
  peer("p1").name = "이상담";
  EXPECT_EQ(only_row().name, "이상담");
}

TEST_F(StatusRows, ScreenWaitCountsSecondsSinceTheWatchEntry) {
  peer("p1").linked = true;
  call.first_frame_watch["p1"] = now - milliseconds(14'999);
  auto row = only_row();
  EXPECT_EQ(row.screen_wait, 14u);
  EXPECT_FALSE(row.viewing);
  call.first_frame_watch["p1"] = now + seconds(3);
  EXPECT_EQ(only_row().screen_wait, 0u);
}

// One case per peer flag: the call-state fact that sets it.
struct PeerFlagCase {
  const char* name;
  // Arranges the call and its one peer "p1".
  std::function<void(CallSnapshot&, PeerSnapshot&)> arrange;
  bool ParticipantView::*flag;
};

class PeerFlag : public StatusRows, public ::testing::WithParamInterface<PeerFlagCase> {};

TEST_P(PeerFlag, FollowsTheCallState) {
  peer("p1");
  EXPECT_FALSE(only_row().*(GetParam().flag)) << "set without its cause";
  GetParam().arrange(call, peer("p1"));
  EXPECT_TRUE(only_row().*(GetParam().flag));
}

INSTANTIATE_TEST_SUITE_P(
    Each, PeerFlag,
    ::testing::Values(
        PeerFlagCase{"viewing_host_first_frame_sent",
                     [](CallSnapshot&, PeerSnapshot& p) {
                       p.linked = true;
                       p.first_frame_sent = true;
                     },
                     &ParticipantView::viewing},
        PeerFlagCase{"viewing_agent_frames_decoded",
                     [](CallSnapshot& c, PeerSnapshot& p) {
                       c.host = false;
                       p.linked = true;
                       c.picture_received = true;
                     },
                     &ParticipantView::viewing},
        PeerFlagCase{"controlling_holder", [](CallSnapshot& c, PeerSnapshot&) { c.control_holder = "p1"; },
                     &ParticipantView::controlling},
        PeerFlagCase{"control_requested_pending",
                     [](CallSnapshot& c, PeerSnapshot&) { c.pending_control_request = "p1"; },
                     &ParticipantView::control_requested},
        PeerFlagCase{"control_requested_queued", [](CallSnapshot&, PeerSnapshot& p) { p.control_request_queued = true; },
                     &ParticipantView::control_requested},
        PeerFlagCase{"current_peer_one_step", [](CallSnapshot&, PeerSnapshot& p) { p.one_step = true; },
                     &ParticipantView::current_peer},
        PeerFlagCase{"can_take_control",
                     [](CallSnapshot&, PeerSnapshot& p) {
                       p.one_step = true;
                       p.support_ready = true;
                       p.linked = true;
                       p.first_frame_sent = true;
                     },
                     &ParticipantView::can_take_control},
        PeerFlagCase{"files_ready", [](CallSnapshot&, PeerSnapshot& p) { p.files_channel_open = true; },
                     &ParticipantView::files_ready},
        PeerFlagCase{"retry_possible", [](CallSnapshot&, PeerSnapshot& p) { p.files.retry_possible = true; },
                     &ParticipantView::retry_possible},
        PeerFlagCase{"receiving", [](CallSnapshot&, PeerSnapshot& p) { p.files.receiving = true; },
                     &ParticipantView::receiving},
        PeerFlagCase{"sending", [](CallSnapshot&, PeerSnapshot& p) { p.files.sending = true; },
                     &ParticipantView::sending},
        PeerFlagCase{"file_clipboard_ready",
                     [](CallSnapshot&, PeerSnapshot& p) { p.files.file_clipboard_ready = true; },
                     &ParticipantView::file_clipboard_ready},
        PeerFlagCase{"peer_clipboard_off", [](CallSnapshot&, PeerSnapshot& p) { p.clipboard_blocked = true; },
                     &ParticipantView::peer_clipboard_off}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusRows, ViewingNeedsALinkAndAPictureAndNoPendingWatch) {
  peer("p1").first_frame_sent = true;
  EXPECT_FALSE(only_row().viewing) << "no participant";
  peer("p1").linked = true;
  call.first_frame_watch["p1"] = now;
  EXPECT_FALSE(only_row().viewing) << "first picture still awaited";
  call.first_frame_watch.clear();
  EXPECT_TRUE(only_row().viewing);
}

TEST_F(StatusRows, ControlRequestsAndHandOverAreCustomerSideOnly) {
  call.host = false;
  add_viewing_peer("p1");
  call.pending_control_request = "p1";
  peer("p1").one_step = true;
  peer("p1").support_ready = true;
  auto row = only_row();
  EXPECT_FALSE(row.control_requested);
  EXPECT_FALSE(row.can_take_control);
}

TEST_F(StatusRows, FileRecordsAreSharedNotCopied) {
  PeerFileStatus f;
  f.text = "보내는 중 · a.txt";
  f.file_offer = std::shared_ptr<const FileOffer>(std::make_shared<int>(1), reinterpret_cast<const FileOffer*>(1));
  peer("p1").files = f;
  auto row = only_row();
  EXPECT_EQ(row.file_text, f.text);
  EXPECT_EQ(row.file_offer.get(), f.file_offer.get());
}

TEST_F(StatusRows, WaitingTimesInSeconds) {
  call.host = false;
  call.own_approval_deadline = now + milliseconds(30'500);
  call.invite_expires = now + seconds(100);
  auto v = build();
  EXPECT_EQ(v.approval_left, 30u);
  EXPECT_FALSE(v.code_left) << "the code's validity is the customer's";

  call.host = true;
  v = build();
  EXPECT_FALSE(v.approval_left);
  EXPECT_EQ(v.code_left, 100u);
  call.invite_expires = now - seconds(1);
  EXPECT_EQ(build().code_left, 0u);
  call.invite_expires.reset();
  EXPECT_FALSE(build().code_left);
}

TEST_F(StatusRows, NoticeShowsReconnectingOverTheStatusText) {
  call.status_text = "60초 안에 화면이 연결되지 않아 해당 요청을 종료했습니다.";
  EXPECT_EQ(build().notice, call.status_text);
  call.reconnecting = true;
  EXPECT_EQ(build().notice, "회선이 끊겨 재연결 중입니다.");
}

TEST_F(StatusRows, TextsAndListsAreCopied) {
  call.code = "12345678";
  call.diagnostics = "경로 탐색 중   연결 중";
  call.handover_targets = {{"p2", "박상담"}};
  auto v = build();
  EXPECT_EQ(v.code, "12345678");
  EXPECT_EQ(v.diagnostics, call.diagnostics);
  EXPECT_EQ(v.handover_targets, call.handover_targets);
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
    call.target = c.target;
    auto v = build();
    EXPECT_EQ(v.pc_id.has_value(), c.present) << c.target;
    if (c.present) {
      EXPECT_EQ(*v.pc_id, c.target);
    }
  }
}

TEST_F(StatusRows, PcIdIsTheRecordedAddressOnceKnown) {
  const std::string recorded = "D-0123456789abcdef01234567";
  const std::string typed = "D-ffffffffffffffffffffffff";
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> recorded;
    std::optional<std::string> expected;
  } cases[] = {{"joined_by_code_recorded", "12345678", recorded, recorded},
               {"joined_by_code_not_yet_recorded", "12345678", std::nullopt, std::nullopt},
               {"recorded_without_fixed_id", "12345678", std::string("고정 ID 미제공"), std::nullopt},
               {"recorded_beats_typed", typed, recorded, recorded},
               {"typed_pc_id_before_record", typed, std::nullopt, typed}};
  for (auto& c : cases) {
    call.host = false;
    call.target = c.target;
    call.recorded_address = c.recorded;
    EXPECT_EQ(build().pc_id, c.expected) << c.name;
  }
}

TEST_F(StatusRows, HistorySessionIsTheNoteKey) {
  call.history_session = "s-42";
  EXPECT_EQ(build().history_session, "s-42");
  call.host = true;
  call.control_elsewhere = true;
  EXPECT_FALSE(build().control_elsewhere) << "agent side only";
}

TEST_F(StatusRows, PeerLabelIsShared) {
  call.contact_label = std::make_shared<PeerLabel>(PeerLabel{"우리 고객", "wss://s", "D-x", "PC1"});
  EXPECT_EQ(build().peer_label.get(), call.contact_label.get());
}

// One case per top-level flag: the call-state fact that sets it, and one that keeps it clear.
struct ViewFlagCase {
  const char* name;
  std::function<void(CallSnapshot&, Clock::TimePoint)> arrange;
  bool SessionView::*flag;
};

class ViewFlag : public StatusRows, public ::testing::WithParamInterface<ViewFlagCase> {};

TEST_P(ViewFlag, FollowsTheCallState) {
  call.stable = false;  // keeps renew_offered clear by default
  EXPECT_FALSE(build().*(GetParam().flag)) << "set without its cause";
  GetParam().arrange(call, now);
  EXPECT_TRUE(build().*(GetParam().flag));
}

INSTANTIATE_TEST_SUITE_P(
    Each, ViewFlag,
    ::testing::Values(
        ViewFlagCase{"renew_offered_customer_stable", [](CallSnapshot& c, auto) { c.stable = true; },
                     &SessionView::renew_offered},
        ViewFlagCase{"server_unanswered_degraded", [](CallSnapshot& c, auto) { c.degraded = true; },
                     &SessionView::server_unanswered},
        ViewFlagCase{"renewing_within_10s",
                     [](CallSnapshot& c, auto now) { c.renew_pending = now - milliseconds(9'999); },
                     &SessionView::renewing},
        ViewFlagCase{"clipboard_off", [](CallSnapshot& c, auto) { c.clipboard_off = true; },
                     &SessionView::clipboard_off},
        ViewFlagCase{"clipboard_available_window", [](CallSnapshot& c, auto) { c.has_view = true; },
                     &SessionView::clipboard_available},
        ViewFlagCase{"paused", [](CallSnapshot& c, auto) { c.paused = true; }, &SessionView::paused},
        ViewFlagCase{"host_waits_for_user", [](CallSnapshot& c, auto) { c.host_announced = true; },
                     &SessionView::host_waits_for_user},
        ViewFlagCase{"control_pending", [](CallSnapshot& c, auto) { c.control_request_pending = true; },
                     &SessionView::control_pending},
        ViewFlagCase{"control_elsewhere_agent",
                     [](CallSnapshot& c, auto) {
                       c.host = false;
                       c.control_elsewhere = true;
                     },
                     &SessionView::control_elsewhere},
        ViewFlagCase{"relayed_agent_path",
                     [](CallSnapshot& c, auto) {
                       c.host = false;
                       c.path_kind = kPathRelayed;
                     },
                     &SessionView::relayed},
        ViewFlagCase{"low_change_quiet_report",
                     [](CallSnapshot& c, auto now) {
                       c.peer_quiet = true;
                       c.peer_quiet_at = now - milliseconds(1'999);
                     },
                     &SessionView::low_change}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusRows, FlagsKeptClearByTheirConditions) {
  // renew_offered: only for a code the server keeps, never for an installed host or an agent.
  call.stable = false;
  EXPECT_FALSE(build().renew_offered);
  call.stable = true;
  call.console_bound = true;
  EXPECT_FALSE(build().renew_offered);
  call.console_bound = false;
  call.host = false;
  EXPECT_FALSE(build().renew_offered);
  call.host = true;

  // renewing: a renewal 10 s old or older no longer counts; one in the future does.
  call.renew_pending = now - seconds(10);
  EXPECT_FALSE(build().renewing);
  call.renew_pending = now + seconds(1);
  EXPECT_TRUE(build().renewing);

  // clipboard_available: not with the fixture, an installed host or a console customer.
  call.has_view = true;
  for (bool CallSnapshot::*off : {&CallSnapshot::fixture, &CallSnapshot::console_bound, &CallSnapshot::peer_is_console}) {
    call.*off = true;
    EXPECT_FALSE(build().clipboard_available);
    call.*off = false;
  }

  // relayed: not on the customer side, not while reconnecting, not for another path.
  call.path_kind = kPathRelayed;
  EXPECT_FALSE(build().relayed);
  call.host = false;
  call.reconnecting = true;
  EXPECT_FALSE(build().relayed);
  call.reconnecting = false;
  call.path_kind = 1;
  EXPECT_FALSE(build().relayed);

  // low_change: a stale report, a silent server or a pause hide it; no report time shows it.
  call.peer_quiet = true;
  call.peer_quiet_at = now - seconds(2);
  EXPECT_FALSE(build().low_change);
  call.peer_quiet_at.reset();
  EXPECT_TRUE(build().low_change);
  call.degraded = true;
  EXPECT_FALSE(build().low_change);
  call.degraded = false;
  call.paused = true;
  EXPECT_FALSE(build().low_change);

  EXPECT_FALSE(build().ended);
}

TEST_F(StatusRows, RebuildingAnUnchangedCallGivesAnEqualView) {
  add_viewing_peer("p1");
  call.requests = {{"p2", "요청", now + seconds(50)}};
  call.contact_label = std::make_shared<PeerLabel>(PeerLabel{"a", "b", "c", "d"});
  call.handover_targets = {{"p1", "x"}};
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

  std::vector<std::function<void(SessionView&)>> changes = {
      [](SessionView& v) { v.approval_left = 1; },
      [](SessionView& v) { v.code_left = 0; },
      [](SessionView& v) { v.code = "1"; },
      [](SessionView& v) { v.participants.push_back({}); },
      [](SessionView& v) { v.participants[0].name = "다른"; },
      [](SessionView& v) { v.participants[0].file_text = "x"; },
      [](SessionView& v) { v.participants[0].screen_wait = 3; },
      [](SessionView& v) { v.participants[0].sending = true; },
      [](SessionView& v) { v.notice = "n"; },
      [](SessionView& v) { v.handover_targets.push_back({"a", "b"}); },
      [](SessionView& v) { v.diagnostics = "d"; },
      [](SessionView& v) { v.pc_id = "D-"; },
      [](SessionView& v) { v.low_change = true; },
      [](SessionView& v) { v.ended = true; },
      [](SessionView& v) { v.control_elsewhere = true; },
      [](SessionView& v) { v.history_session = "s"; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    auto changed = base;
    changes[i](changed);
    EXPECT_FALSE(changed == base) << "change " << i;
  }
}

}  // namespace
}  // namespace tir::test
