// Doubles and a fixture for the control half of session control: channels that exist only as
// handles and record what is sent on them, a scripted peer link, a scripted file service, a
// support window and a console source, a manual clock, and a call state built field by field.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json.h"
#include "base/message.h"
#include "base/runtime.h"
#include "call/call_state.h"
#include "call/control.h"
#include "call/control_dispatch.h"
#include "call/events.h"
#include "support/fake_clipboard.h"
#include "support/fake_message_channel.h"
#include "support/recording_input_injector.h"

namespace tir::test {

using tir::testing::RecordingInputInjector;
using FakeChannel = FakeMessageChannel;

class FakeLink final : public PeerLink {
 public:
  PeerConnectionState state = PeerConnectionState::Connected;
  SignalingState signaling = SignalingState::Stable;
  std::optional<CandidatePairTypes> pair;
  std::atomic<int> negotiations{0};
  std::atomic<int> closes{0};
  std::vector<std::uint32_t> key_frames;

  PeerConnectionState connection_state() const override { return state; }
  SignalingState signaling_state() const override { return signaling; }
  Task<Status> set_remote_description(SessionDescription) override { co_return Status{}; }
  Task<Result<SessionDescription>> negotiate(bool offer, bool) override {
    ++negotiations;
    SessionDescription d;
    d.type = offer ? SessionDescription::Type::Offer : SessionDescription::Type::Answer;
    d.sdp = "v=0";
    co_return d;
  }
  Task<Status> open_channel(std::string) override { co_return fail("none"); }
  Task<void> close() override {
    ++closes;
    co_return;
  }
  Task<Result<CandidatePairTypes>> selected_candidate_pair() override {
    if (!pair) co_return fail("no pair");
    co_return *pair;
  }
  Status request_key_frame(std::uint32_t ssrc) override {
    key_frames.push_back(ssrc);
    return {};
  }

  // The sending side's video: a real packetiser and feedback record, packets recorded.
  std::optional<VideoSendState> sending;
  std::vector<Bytes> packets;
  bool fail_writes = false;
  // Runs before each packet is written (a test lets time pass or notes when it happened).
  std::function<void()> on_write;
  VideoSendState* video() noexcept override { return sending ? &*sending : nullptr; }
  Status write_video_packet(std::span<const std::uint8_t> packet) override {
    if (on_write) on_write();
    if (fail_writes) return fail("영상 송신 대기열이 가득 찼습니다.");
    packets.emplace_back(packet.begin(), packet.end());
    return {};
  }
  void give_video(std::uint32_t ssrc = 0x1234) {
    Vp8Packetizer::Options o;
    o.ssrc = ssrc;
    o.first_timestamp = 1000;
    sending.emplace(VideoSendState{Vp8Packetizer(o), "", nullptr, std::make_shared<VideoFeedback>(), ViewerFeedback{}});
  }
};

// The file services with scripted answers; records what the call asked.
class FakeFiles final : public FileServices {
 public:
  std::uint32_t sequence = 7;
  bool prepared = false;
  bool clip_prepared = false;
  std::optional<Error> prepare_error;
  bool is_active = false;
  bool retry_items = false;
  bool clip_busy = false;
  bool pending_batch = false;
  std::vector<std::string> calls;
  std::vector<std::string> sent_paths;
  std::vector<std::pair<bool, std::string>> extended;  // not used: see `interactive`
  std::vector<std::string> interactive;

  bool has_prepared_work(std::string_view) const override { return prepared; }
  Status handle_prepared(std::string_view peer, const std::shared_ptr<MessageChannel>&) override {
    calls.push_back("prepared " + std::string(peer));
    if (prepare_error) return std::unexpected(*prepare_error);
    return {};
  }
  Status start_send(std::string_view peer, std::vector<std::string> paths) override {
    calls.push_back("send " + std::string(peer));
    for (auto& p : paths) sent_paths.push_back(p);
    return {};
  }
  bool has_pending_batch(std::string_view) const override { return pending_batch; }
  Status accept_batch(std::string_view peer, const std::shared_ptr<const BatchOffer>&, std::string folder) override {
    calls.push_back("batch " + std::string(peer) + " " + folder);
    return {};
  }
  Status accept_offer(std::string_view peer, std::string folder) override {
    calls.push_back("offer " + std::string(peer) + " " + folder);
    return {};
  }
  bool active(std::string_view) const override { return is_active; }
  bool has_retry_items(std::string_view) const override { return retry_items; }
  Status retry(std::string_view peer) override {
    calls.push_back("retry " + std::string(peer));
    return {};
  }
  Status cancel(std::string_view peer, const std::shared_ptr<MessageChannel>&) override {
    calls.push_back("cancel " + std::string(peer));
    return {};
  }
  bool clipboard_has_prepared_work() const override { return clip_prepared; }
  Status clipboard_handle_prepared(const std::shared_ptr<MessageChannel>&) override {
    calls.push_back("clip-prepared");
    return {};
  }
  bool clipboard_busy() const override { return clip_busy; }
  Status clipboard_cancel_pending(const std::shared_ptr<MessageChannel>&) override {
    calls.push_back("clip-cancel");
    return {};
  }
  void clipboard_reset() override { calls.push_back("clip-reset"); }
  std::uint32_t clipboard_sequence() const override { return sequence; }
  void extend_interactive_window(std::string_view peer, Clock::Duration) override {
    interactive.emplace_back(peer);
  }
  // Media windows set by the media step: peer and strong flag.
  std::vector<std::pair<std::string, bool>> media_windows;
  void set_media_window(std::string_view peer, bool strong) override { media_windows.emplace_back(peer, strong); }
  void peer_removed(std::string_view peer) override { calls.push_back("removed " + std::string(peer)); }
};

// Builds FakeLinks and records what they were built with.
class FakeLinkFactory final : public PeerLinkFactory {
 public:
  explicit FakeLinkFactory(std::map<std::string, std::shared_ptr<FakeLink>>& links) : links_(links) {}
  std::vector<LinkSpec> specs;
  std::optional<Error> build_error;

  Task<Result<std::shared_ptr<PeerLink>>> build(LinkSpec spec) override {
    if (build_error) co_return std::unexpected(*build_error);
    auto link = std::make_shared<FakeLink>();
    link->state = PeerConnectionState::New;
    links_[spec.peer_id] = link;
    specs.push_back(std::move(spec));
    co_return link;
  }

 private:
  std::map<std::string, std::shared_ptr<FakeLink>>& links_;
};

class FakeWindow final : public SupportWindow {
 public:
  bool is_visible = true;
  bool is_enabled = true;
  bool is_minimized = false;
  bool own_foreground = true;
  ScreenRect window_rect{100, 100, 400, 300};
  std::optional<ScreenRect> work{ScreenRect{0, 0, 1920, 1040}};
  bool under_point = true;
  Hit hit = Hit::Caption;
  std::vector<bool> shows;  // minimise flags of show_async
  std::vector<ScreenPoint> moves;
  std::vector<ScreenPoint> pointers;

  bool visible() const override { return is_visible; }
  bool enabled() const override { return is_enabled; }
  bool minimized() const override { return is_minimized; }
  void show_async(bool minimize) override { shows.push_back(minimize); }
  std::optional<ScreenRect> rect() const override { return window_rect; }
  std::optional<ScreenRect> work_area_near(ScreenPoint) const override { return work; }
  void move_async(ScreenPoint p) override { moves.push_back(p); }
  bool is_window_at(ScreenPoint) const override { return under_point; }
  Hit hit_test(ScreenPoint) override { return hit; }
  void show_pointer(ScreenPoint p) override { pointers.push_back(p); }
  bool foreground_is_own_ui() const override { return own_foreground; }
};

// A console source whose input queue the test reads, with a console picture the test paints
// and the flag of an ended console capture.
class FakeConsole final : public ConsoleSource {
 public:
  Screen state{true, 1920, 1080, 5};
  // The latest console picture, none while `frame_width` is 0.
  std::int32_t frame_width = 0;
  std::int32_t frame_height = 0;
  std::vector<std::uint32_t> pixels;
  bool ended = false;
  bool queue_closed = false;
  bool auto_ack = true;
  int releases = 0;
  std::vector<nlohmann::json> inputs;
  std::vector<OneshotSender<std::monostate>> held_acks;

  bool release_held_input() override {
    ++releases;
    return !queue_closed;
  }
  Monitor console_monitor() const override {
    return Monitor{"CONSOLE-" + std::to_string(state.generation), state.width, state.height, 0, 0, true};
  }
  bool capture_ended() const override { return ended; }
  void with_latest_frame(
      const std::function<void(std::span<const std::uint32_t>, std::int32_t, std::int32_t)>& use) const override {
    if (frame_width > 0) use(pixels, frame_width, frame_height);
  }
  // A picture of one colour as the latest console frame.
  void paint(std::int32_t w, std::int32_t h, std::uint32_t colour) {
    frame_width = w;
    frame_height = h;
    pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), colour);
  }
  Screen screen() const override { return state; }
  bool push_input(nlohmann::json message, std::uint64_t, OneshotSender<std::monostate> ack) override {
    if (queue_closed) return false;
    inputs.push_back(std::move(message));
    if (auto_ack) {
      (void)std::move(ack).send(std::monostate{});
    } else {
      held_acks.push_back(std::move(ack));
    }
    return true;
  }
};

inline nlohmann::json J(std::string_view text) {
  auto v = parse_message(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : nlohmann::json();
}

class ControlFixture : public ::testing::Test {
 public:
  ControlFixture() {
    rt_ = Runtime::single_threaded();
    auto [sig_tx, sig_rx] = make_signal_queue();
    call.signals = std::move(sig_tx);
    signals_rx = std::move(sig_rx);
    call.env.platform.clock = &clock;
    call.env.blocking = nullptr;
    call.env.profile = ProfilePort{};
    call.env.console.out = [this](std::string_view t) { out += t; };
    call.env.console.err = [this](std::string_view t) { err += t; };
    call.env.platform.input = injector;
    call.control.files = files;
    call.env.platform.random = [this](std::span<unsigned char> b) -> Status {
      if (random_fails) return fail("난수를 생성할 수 없습니다.");
      for (auto& x : b) x = static_cast<unsigned char>(++random_counter);
      return {};
    };
    call.control.load_contacts = [] { return Result<std::vector<Contact>>(std::vector<Contact>{}); };
    call.links = link_factory;
    auto [ev_tx, ev_rx] = make_queue<CallEvent>(64);
    call.events = std::move(ev_tx);
    events_rx = std::move(ev_rx);
  }

  ~ControlFixture() override {
    call.tasks.abort_all();
    // Peer records hold task handles (a replaced link's closing) whose executors belong to the
    // runtime: they go before it does.
    call.peers.clear();
    rt_.reset();
  }

  // The customer side with admitted, ready agents that have open control channels.
  void host(std::initializer_list<std::string> agents, bool fixture = false, bool has_view = false) {
    call.is_host = true;
    call.fixture = fixture;
    call.has_view = has_view;
    call.monitors = {Monitor{"DISPLAY1", 1920, 1080, 0, 0, true}, Monitor{"DISPLAY2", 1280, 1024, 1920, 0, false}};
    for (const auto& id : agents) add_agent(id, "상담원 " + id);
  }

  Participant& add_agent(const std::string& id, const std::string& name) {
    peer(id).agent.admitted_name = name;
    peer(id).ready = true;
    return add_participant(id);
  }

  // The peer's record, made when there is none.
  RemotePeer& peer(const std::string& id) { return call.peers[id]; }
  // The peer's record as it is (an empty one, not added, when there is none).
  const RemotePeer& rec(const std::string& id) const {
    static const RemotePeer none;
    auto it = call.peers.find(id);
    return it == call.peers.end() ? none : it->second;
  }
  // The peer's link part, made when there is none.
  Participant& participant(const std::string& id) {
    auto& link = peer(id).link;
    if (!link) link.emplace();
    return *link;
  }
  // No peer holds for `pred`.
  template <class Pred>
  bool no_peer(Pred pred) const {
    for (const auto& [id, p] : call.peers)
      if (pred(p)) return false;
    return true;
  }
  // The ids of the peers for which `pred` holds.
  template <class Pred>
  std::set<std::string> peers_where(Pred pred) const {
    std::set<std::string> ids;
    for (const auto& [id, p] : call.peers)
      if (pred(p)) ids.insert(id);
    return ids;
  }
  // Sets the flag `field` of every peer to false, then of each peer in `ids` to true.
  void only(bool RemotePeer::*field, std::initializer_list<std::string> ids) {
    for (auto& [id, p] : call.peers) p.*field = false;
    for (const auto& id : ids) peer(id).*field = true;
  }
  void only(bool RemotePeer::AgentPart::*field, std::initializer_list<std::string> ids) {
    for (auto& [id, p] : call.peers) p.agent.*field = false;
    for (const auto& id : ids) peer(id).agent.*field = true;
  }

  Participant& add_participant(const std::string& id) {
    Participant& p = participant(id);
    p.peer_id = id;
    auto link = std::make_shared<FakeLink>();
    links[id] = link;
    p.peer = link;
    auto ch = std::make_shared<FakeChannel>();
    ch->name = id + "/input";
    control[id] = ch;
    p.control_channel = ch;
    p.monitor = call.monitors.empty() ? std::string() : call.monitors.front().id;
    return p;
  }

  // Gives a participant a clipboard-files channel.
  std::shared_ptr<FakeChannel> add_clip_channel(const std::string& id) {
    auto ch = std::make_shared<FakeChannel>();
    ch->name = id + "/clip";
    clip[id] = ch;
    participant(id).clipboard_files_channel = ch;
    return ch;
  }
  std::shared_ptr<FakeChannel> add_files_channel(const std::string& id) {
    auto ch = std::make_shared<FakeChannel>();
    ch->name = id + "/files";
    filech[id] = ch;
    participant(id).files_channel = ch;
    return ch;
  }

  // The agent side with the customer as its only participant.
  void agent(const std::string& customer = "C1", bool has_view = true) {
    call.is_host = false;
    call.has_view = has_view;
    peer(customer).ready = true;
    add_participant(customer);
  }

  template <class T>
  T run(Task<T> t) {
    return rt_->block_on(std::move(t));
  }

  Status dispatch(const std::string& peer, std::string_view text) {
    return run(control_channel_dispatch(call, peer, J(text)));
  }
  Result<bool> event(CallEvent e) { return run(handle_call_event(call, std::move(e))); }

  // What was sent on a participant's control channel since the last look.
  std::vector<std::string> take(const std::string& peer) {
    return std::exchange(control.at(peer)->sent, std::vector<std::string>{});
  }
  std::vector<std::string> take_clip(const std::string& peer) {
    return std::exchange(clip.at(peer)->sent, std::vector<std::string>{});
  }
  std::vector<std::string> signals() {
    std::vector<std::string> v;
    while (auto m = signals_rx.try_recv()) v.push_back(to_json_text(*m));
    return v;
  }
  std::string take_out() { return std::exchange(out, std::string()); }
  std::string take_err() { return std::exchange(err, std::string()); }

  // Marks frames first..last as sent to the participant on its monitor.
  void frames(const std::string& id, std::uint32_t first, std::uint32_t last) {
    participant(id).first_frame = first;
    participant(id).last_frame = last;
  }

  // Grants control to `id` and forgets what the grant sent.
  void granted_to(const std::string& id) {
    ASSERT_TRUE(grant_control(call, id));
    take(id);
    signals();
    take_out();
  }

  ManualClock clock;
  CallState call;
  SignalReceiver signals_rx;
  // What the call's background tasks posted.
  Receiver<CallEvent> events_rx;
  std::shared_ptr<RecordingInputInjector> injector = std::make_shared<RecordingInputInjector>();
  std::shared_ptr<FakeFiles> files = std::make_shared<FakeFiles>();
  std::map<std::string, std::shared_ptr<FakeLink>> links;
  std::shared_ptr<FakeLinkFactory> link_factory = std::make_shared<FakeLinkFactory>(links);
  std::map<std::string, std::shared_ptr<FakeChannel>> control, clip, filech;
  std::string out, err;
  bool random_fails = false;
  int random_counter = 0;

  std::unique_ptr<Runtime> rt_;
};

}  // namespace tir::test
