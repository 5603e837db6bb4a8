// Test doubles and a small fixture for session control: a scripted peer link, a recording
// question box and profile, captured console lines, a manual clock and the queues a call owns.
#pragma once

#include <atomic>
#include <deque>
#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/json.h"
#include "base/notify.h"
#include "base/runtime.h"
#include "base/select.h"
#include "call/call_state.h"
#include "call/dispatch.h"
#include "call/profile_jobs.h"
#include "call/session_control_impl.h"
#include "platform/question_box.h"
#include "support/fake_message_channel.h"
#include "support/recording_input_injector.h"

namespace tir::test {

using tir::testing::RecordingInputInjector;

// A peer link whose states and outcomes the test sets.
class FakeLink final : public PeerLink {
 public:
  explicit FakeLink(std::string id) : id_(std::move(id)) {}

  PeerConnectionState state = PeerConnectionState::New;
  SignalingState signaling = SignalingState::Stable;
  // Outcomes of the next calls.
  Status remote_result;
  std::optional<Error> negotiate_error;
  // While set, negotiate waits for `release` (a slow ICE gathering).
  bool hold_negotiate = false;
  Notify release;

  std::atomic<int> negotiations{0};
  std::atomic<int> closes{0};
  std::atomic<int> channels_created{0};
  mutable std::mutex mu;
  std::vector<SessionDescription> remotes;
  std::vector<std::pair<bool, bool>> negotiate_args;  // (offer, ice restart)

  PeerConnectionState connection_state() const override { return state; }
  SignalingState signaling_state() const override { return signaling; }
  std::optional<SessionDescription> remote_description() const override {
    std::lock_guard lk(mu);
    if (remotes.empty()) return std::nullopt;
    return remotes.back();
  }
  Task<Status> set_remote_description(SessionDescription d) override {
    {
      std::lock_guard lk(mu);
      remotes.push_back(std::move(d));
    }
    co_return remote_result;
  }
  Task<Result<SessionDescription>> negotiate(bool offer, bool ice_restart) override {
    {
      std::lock_guard lk(mu);
      negotiate_args.emplace_back(offer, ice_restart);
    }
    const int n = ++negotiations;
    if (hold_negotiate) co_await release.notified();
    if (negotiate_error) co_return std::unexpected(*negotiate_error);
    SessionDescription d;
    d.type = offer ? SessionDescription::Type::Offer : SessionDescription::Type::Answer;
    d.sdp = "v=0 " + id_ + " " + std::to_string(n);
    co_return d;
  }
  Task<Status> open_channel(std::string) override {
    ++channels_created;
    co_return fail("no channels here");
  }
  Task<void> close() override {
    ++closes;
    co_return;
  }

 private:
  std::string id_;
};

class FakeLinks final : public PeerLinkFactory {
 public:
  std::optional<Error> build_error;
  std::mutex mu;
  std::vector<LinkSpec> specs;
  std::map<std::string, std::shared_ptr<FakeLink>> last;  // the latest link of each peer

  Task<Result<std::shared_ptr<PeerLink>>> build(LinkSpec spec) override {
    if (build_error) co_return std::unexpected(*build_error);
    auto link = std::make_shared<FakeLink>(spec.peer_id);
    std::lock_guard lk(mu);
    last[spec.peer_id] = link;
    specs.push_back(std::move(spec));
    co_return link;
  }
  std::size_t built() {
    std::lock_guard lk(mu);
    return specs.size();
  }
};

// A channel that is not open yet.
inline std::shared_ptr<FakeMessageChannel> fake_channel() { return std::make_shared<FakeMessageChannel>("input-v1", false); }

// Answers every question with `answer` and records what was asked.
class RecordingQuestionBox final : public QuestionBox {
 public:
  explicit RecordingQuestionBox(bool a) : answer(a) {}
  bool ask(std::string_view caption, std::string_view text) override {
    std::lock_guard lk(mu);
    asked.emplace_back(std::string(caption), std::string(text));
    return answer;
  }
  std::vector<std::pair<std::string, std::string>> questions() {
    std::lock_guard lk(mu);
    return asked;
  }
  bool answer;

 private:
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> asked;
};

// What the profile port was asked to write.
struct ProfileLog {
  std::mutex mu;
  std::vector<std::pair<HistorySource, std::string>> history;
  struct ContactCall {
    std::string server, pc_id, name;
    std::optional<Password> key;
  };
  std::vector<ContactCall> contacts;
  std::optional<Error> contact_error;
  std::optional<Error> history_error;

  std::vector<std::string> events() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& [s, e] : history) out.push_back(e);
    return out;
  }
};

inline ProfilePort recording_profile(std::shared_ptr<ProfileLog> log) {
  ProfilePort p;
  p.append_history = [log](const HistorySource& s, std::string_view e) -> Status {
    std::lock_guard lk(log->mu);
    if (log->history_error) return std::unexpected(*log->history_error);
    log->history.emplace_back(s, std::string(e));
    return {};
  };
  p.record_contact = [log](std::string_view server, std::string_view pc, std::string_view name,
                           const Password* key) -> Status {
    std::lock_guard lk(log->mu);
    if (log->contact_error) return std::unexpected(*log->contact_error);
    ProfileLog::ContactCall c{std::string(server), std::string(pc), std::string(name), std::nullopt};
    if (key) c.key = *key;
    log->contacts.push_back(std::move(c));
    return {};
  };
  p.contact_label = [](std::string_view, std::string_view server, std::string_view pc, std::string_view computer) {
    return PeerLabel{std::string(computer) + " label", std::string(server), std::string(pc), std::string(computer)};
  };
  p.set_contact_quality = [](std::string_view, std::string_view, QualityMode) -> Status { return {}; };
  return p;
}

// A call state on a runtime of its own, with every outside part replaced.
class CallFixture : public ::testing::Test {
 protected:
  struct Options {
    bool host = true;
    bool fixture = true;
    bool has_view = false;
    bool console_bound = false;
    // The strand the call state is bound to (none: unchecked).
    std::optional<Executor> strand = std::nullopt;
  };

  void make(Options o) {
    rt_ = Runtime::single_threaded();
    take_out();
    take_err();
    auto [sig_tx, sig_rx] = make_signal_queue();
    signals_rx = std::move(sig_rx);
    auto [ev_tx, ev_rx] = make_queue<CallEvent>(128);
    events_rx = std::move(ev_rx);
    auto [frames_tx, frames_rx] = make_queue<ReceivedFrame>(16);
    frames_rx_ = std::move(frames_rx);
    auto [watch, watch_rx] = make_watch(ViewerStatus::none());
    CallStateInit init;
    init.is_host = o.host;
    init.fixture = o.fixture;
    init.has_view = o.has_view;
    init.console_bound = o.console_bound;
    init.strand = o.strand;
    init.signals = sig_tx;
    init.events = ev_tx;
    init.frames = frames_tx;
    init.viewer_status = watch;
    CallEnv env;
    env.platform.clock = &clock;
    env.blocking = &rt_->blocking_pool();
    env.links = links;
    env.platform.questions = questions;
    // The fixture mode's displays, as the program's fixture environment lists them.
    env.platform.monitors = [fixture = o.fixture]() -> Result<std::vector<Monitor>> {
      if (fixture) return fixture_monitors();
      return std::vector<Monitor>{};
    };
    env.platform.input = injector;
    env.profile = recording_profile(profile);
    env.console.out = [this](std::string_view t) {
      std::lock_guard lk(out_mu_);
      out_ += t;
    };
    env.console.err = [this](std::string_view t) {
      std::lock_guard lk(out_mu_);
      err_ += t;
    };
    env.relay_only = "";
    env.is_installed_host = [this] { return installed_host; };
    env.mark_desktop_started = [this]() -> Status {
      ++desktop_marks;
      return {};
    };
    env.platform.random = [this](std::span<unsigned char> out) -> Status {
      if (random_error) return std::unexpected(*random_error);
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(random_seed + i);
      return {};
    };
    env.target = target;
    auto created = call_state_new(std::move(init), std::move(env));
    ASSERT_TRUE(created) << created.error().full_text();
    call = std::move(*created);
  }

  void TearDown() override {
    if (call) run([](CallState& c) -> Task<void> { co_await call_close(c); }(*call));
    call.reset();
    rt_.reset();
  }

  template <class T>
  T run(Task<T> t) {
    return rt_->block_on(std::move(t));
  }

  Status signal(nlohmann::json msg) {
    return rt_->block_on([](CallState& c, nlohmann::json m) -> Task<Status> {
      co_return co_await call_handle_signal(c, std::move(m));
    }(*call, std::move(msg)));
  }

  // Parses a message written as JSON text.
  Status signal_text(std::string_view text) {
    auto parsed = parse_json_strict(text);
    EXPECT_TRUE(parsed) << text;
    return signal(*parsed);
  }
  template <std::size_t N>
  Status signal(const char (&text)[N]) {
    return signal_text(std::string_view(text, N - 1));
  }
  Status signal(const char* text) { return signal_text(text); }
  Status signal(const std::string& text) { return signal_text(text); }

  // Everything sent on the signal queue since the last call.
  std::vector<nlohmann::json> sent() {
    std::vector<nlohmann::json> out;
    while (auto v = signals_rx.try_recv()) out.push_back(std::move(*v));
    return out;
  }
  std::vector<std::string> sent_texts() {
    std::vector<std::string> out;
    for (auto& v : sent()) out.push_back(to_json_text(v));
    return out;
  }
  std::string take_out() {
    std::lock_guard lk(out_mu_);
    return std::exchange(out_, std::string());
  }
  std::string take_err() {
    std::lock_guard lk(out_mu_);
    return std::exchange(err_, std::string());
  }
  // The next event the call posted (waits up to 5 s of real time; the description tasks run on
  // the runtime).
  std::optional<CallEvent> next_event() {
    return rt_->block_on([](Receiver<CallEvent>& rx, Clock& real) -> Task<std::optional<CallEvent>> {
      auto r = co_await with_timeout(real, std::chrono::seconds(5), rx.recv());
      if (!r) co_return std::nullopt;
      co_return std::move(*r);
    }(events_rx, SystemClock::instance()));
  }
  // The next event of kind T, skipping others.
  template <class T>
  std::optional<CallEvent> next_event_of() {
    for (;;) {
      auto e = next_event();
      if (!e || std::holds_alternative<T>(*e)) return e;
    }
  }
  Result<bool> handle(CallEvent event) {
    return rt_->block_on([](CallState& c, CallEvent e) -> Task<Result<bool>> {
      co_return co_await call_handle_event(c, std::move(e));
    }(*call, std::move(event)));
  }
  // The peer's record, made when there is none.
  RemotePeer& peer(const std::string& id) { return call->peers[id]; }
  // The peer's record as it is (an empty one, not added, when there is none).
  const RemotePeer& rec(const std::string& id) const {
    static const RemotePeer none;
    auto it = call->peers.find(id);
    return it == call->peers.end() ? none : it->second;
  }
  // No peer holds for `pred`.
  template <class Pred>
  bool no_peer(Pred pred) const {
    for (const auto& [id, p] : call->peers)
      if (pred(p)) return false;
    return true;
  }
  // Peers for which `pred` holds.
  template <class Pred>
  std::size_t count_peers(Pred pred) const {
    std::size_t n = 0;
    for (const auto& [id, p] : call->peers)
      if (pred(p)) ++n;
    return n;
  }

  // Lets the profile jobs run to the end.
  void drain_jobs() { run([](CallState& c) -> Task<void> { co_await c.jobs->drain(); }(*call)); }

  ManualClock clock;
  std::shared_ptr<FakeLinks> links = std::make_shared<FakeLinks>();
  std::shared_ptr<RecordingQuestionBox> questions = std::make_shared<RecordingQuestionBox>(true);
  std::shared_ptr<RecordingInputInjector> injector = std::make_shared<RecordingInputInjector>();
  std::shared_ptr<ProfileLog> profile = std::make_shared<ProfileLog>();
  bool installed_host = false;
  int desktop_marks = 0;
  unsigned char random_seed = 0x10;
  std::optional<Error> random_error;
  std::string target = "12345678";
  std::unique_ptr<CallState> call;
  SignalReceiver signals_rx;
  Receiver<CallEvent> events_rx;

 private:
  std::unique_ptr<Runtime> rt_;
  Receiver<ReceivedFrame> frames_rx_;
  std::mutex out_mu_;
  std::string out_;
  std::string err_;
};

}  // namespace tir::test
