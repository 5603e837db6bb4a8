// The installed host as a whole: `tirnavelohost --desktop-service` and `--boot-service` as
// processes under stand-ins for the service manager's notification sockets, a desktop enrollment
// in a private registry, the stand-in signaling server, and a private Xvfb (started with -auth,
// as a display manager starts its server) on which an X client paints four coloured quarters and
// logs the pointer buttons and keys it receives. The system's services and console session come
// from files (TIR_TEST_SYSTEM). An agent in this process joins by PC ID with the typed device
// password, decodes the pictures, takes control and sends input as the viewer does.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/platform.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/hex.h"
#include "base/runtime.h"
#include "base/stop_signal.h"
#include "call/session_control_impl.h"
#include "integration/in_process_session.h"
#include "integration/processes.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "profile/enrollment.h"
#include "profile/operator.h"
#include "profile/password.h"
#include "screen/encoder_target.h"
#include "screen/viewer_decoder.h"
#include "signaling/session_driver.h"
#include "signaling/viewer_bridge.h"
#include "support/child_processes.h"
#include "support/eventually.h"
#include "support/installed_machine.h"
#include "support/join_agent.h"
#include "support/notify_socket.h"
#include "support/numbered_xvfb.h"

namespace tir::test {
namespace {

using json = nlohmann::json;

constexpr std::string_view kDevicePassword = "콘솔 장치 비밀번호 7";
// The pattern client's quarters: top left, top right, bottom left, bottom right (0xRRGGBB).
constexpr std::uint32_t kQuarters[4] = {0xE03030, 0x30B060, 0x3050E0, 0xE0C030};
const std::string kHostProgram = bin("apps/desktop/tirnavelohost");
const std::string kPatternClient = TIR_PATTERN_CLIENT;

bool near(std::uint32_t a, std::uint32_t b) {
  for (int shift : {0, 8, 16}) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > 40) return false;
  }
  return true;
}

// The picture sizes the quality rule allows for the console's 1920 × 1080 picture to one viewer,
// with and without control.
std::set<std::pair<std::uint32_t, std::uint32_t>> quality_sizes() {
  std::set<std::pair<std::uint32_t, std::uint32_t>> out;
  for (bool holder : {false, true}) {
    TargetInputs in;
    in.console_bound = true;
    in.control_holder = holder;
    in.visible_viewers = 1;
    in.monitor_width = 1920;
    in.monitor_height = 1080;
    const OutputSize size = encoder_output_size(1920, 1080, compute_encoder_target(in).size_class);
    out.insert({size.width, size.height});
  }
  return out;
}

// An agent in this process: the session driver in the join role with the typed password, and a
// viewer thread that decodes every picture and keeps the latest with its frame number and the
// session's control epoch. It touches no display.
class InProcessAgent {
 public:
  InProcessAgent(Runtime& rt, const std::string& server, const std::string& pc_id) : rt_(rt) {
    auto [tx, rx] = make_queue<CallEvent>(128);
    commands_ = tx;
    auto [stop, stop_rx] = StopSignal::create();
    stop_ = std::make_unique<StopSignal::Setter>(std::move(stop));
    auto [viewer_tx, viewer_rx] = make_queue<ViewerStart>(1);
    viewer_ = std::thread([this, starts = std::move(viewer_rx), events = tx]() mutable {
      while (auto start = starts.blocking_recv()) view(std::move(*start), events);
    });
    SessionLaunch launch;
    launch.role = SessionRole::Join;
    launch.server = server;
    launch.target = pc_id;
    launch.password = SecretBytes(ByteView(kDevicePassword));
    session_ = std::thread([this, launch = std::move(launch), tx, rx = std::move(rx), stop_rx = std::move(stop_rx),
                            viewer_tx = std::move(viewer_tx)]() mutable {
      auto env = in_process_session_env(rt_, console_bound_platform(), launch.target, out, err);
      (void)rt_.block_on(signaling_run_session(std::move(launch), std::move(stop_rx), std::nullopt, tx, rx,
                                               &viewer_tx, std::move(env)));
      { auto dropped = std::move(viewer_tx); }
      out.close();
      err.close();
    });
  }
  ~InProcessAgent() {
    stop_->set(true);
    if (session_.joinable()) session_.join();
    if (viewer_.joinable()) viewer_.join();
  }
  InProcessAgent(const InProcessAgent&) = delete;
  InProcessAgent& operator=(const InProcessAgent&) = delete;

  void command(std::string line) { (void)commands_.blocking_send(CallEvent{ev::Command{std::move(line)}}); }

  // Asks for control (again while the control channel is still opening) until the session
  // reports it.
  bool take_control() {
    for (int i = 0; i < 40; ++i) {
      command("request");
      if (testing::eventually([&] { return epoch().has_value(); }, std::chrono::seconds(1))) return true;
    }
    return false;
  }

  // Sends one input event as the viewer does: the control epoch, and the frame number of the
  // picture on screen (not for "up").
  // Taking control changes the picture size the host sends, so the decoder may be between two
  // streams (no picture shown yet) for a moment: wait for control and a shown picture.
  bool send_input(json message) {
    const bool ready = testing::eventually([&] {
      std::lock_guard lk(mu_);
      if (status_.kind != ViewerStatus::Kind::Control || shown_ == 0) return false;
      message["epoch"] = status_.epoch;
      if (message["type"] != "up") message["frame"] = shown_;
      return true;
    });
    if (!ready) return false;
    return commands_.blocking_send(CallEvent{ev::ViewerInput{std::move(message)}}).has_value();
  }

  // Waits for a decoded picture whose quarters show the pattern; its size.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> wait_pattern(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> seen;
    testing::eventually(
        [&] {
          std::lock_guard lk(mu_);
          if (width_ < 8 || height_ < 8) return false;
          const std::uint32_t xs[2] = {width_ / 4, 3 * width_ / 4}, ys[2] = {height_ / 4, 3 * height_ / 4};
          for (int q = 0; q < 4; ++q) {
            const std::uint32_t px = picture_[static_cast<std::size_t>(ys[q / 2]) * width_ + xs[q % 2]] & 0xFFFFFF;
            if (!near(px, kQuarters[q])) return false;
          }
          seen = std::pair(width_, height_);
          return true;
        },
        limit);
    return seen;
  }

  std::optional<std::uint64_t> epoch() const {
    std::lock_guard lk(mu_);
    if (status_.kind != ViewerStatus::Kind::Control) return std::nullopt;
    return status_.epoch;
  }

  Lines out;
  Lines err;

 private:
  // Decodes one connection's video until the session drops the peer.
  void view(ViewerStart start, Sender<CallEvent>& events) {
    auto made = ViewerDecoder::create(start.link, [](std::string_view) {}, SystemClock::instance(),
                                      ViewerDecoder::Options{});
    if (!made) return;
    ViewerDecoder& decoder = **made;
    std::optional<ReceivedFrame> first = std::move(start.first);
    for (;;) {
      if (start.status.is_closed()) return;
      {
        std::lock_guard lk(mu_);
        status_ = start.status.get();
      }
      bool batch = false, closed = false;
      for (;;) {
        std::optional<ReceivedFrame> frame;
        if (first) {
          frame = std::move(first);
          first.reset();
        } else if (auto next = start.frames.try_recv()) {
          frame = std::move(*next);
        } else {
          closed = next.error() == TryRecvError::Closed;
          break;
        }
        if (!batch) decoder.begin_batch(start.frames.len() + 1);
        batch = true;
        if (!decoder.take(*frame)) return;
      }
      if (batch && decoder.end_batch()) {
        const RgbPicture& picture = decoder.picture();
        std::lock_guard lk(mu_);
        picture_.assign(picture.pixels().begin(), picture.pixels().end());
        width_ = picture.width;
        height_ = picture.height;
        shown_ = decoder.shown_frame();
      }
      if (closed) return;
      if (auto ssrc = decoder.key_frame_request_due()) (void)events.try_send(CallEvent{ev::KeyFrameRequest{*ssrc}});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  Runtime& rt_;
  Sender<CallEvent> commands_;
  std::unique_ptr<StopSignal::Setter> stop_;
  std::thread viewer_;
  std::thread session_;
  mutable std::mutex mu_;
  ViewerStatus status_;
  std::vector<std::uint32_t> picture_;
  std::uint32_t width_ = 0, height_ = 0, shown_ = 0;
};

class InstalledHost : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = std::make_unique<testing::NumberedXvfb>("1920x1080x24", dir_ / "x.auth");
    pattern_ = std::make_unique<Child>(kPatternClient, std::vector<std::string>{},
                                       std::map<std::string, std::string>{{"DISPLAY", xvfb_->display()},
                                                                          {"XAUTHORITY", dir_ / "x.auth"}});
    ASSERT_TRUE(pattern_->out.wait_prefix("ready")) << pattern_->err.text();

    server_ = std::make_unique<AgentServer>(dir_);
    server_->sign_in_in_process_agent(dir_ / "agent");
    rt_ = Runtime::multi_threaded(4);

    write_enrollment();
    std::filesystem::create_directories(dir_ / "system");
    set_console("c1");

    desktop_notify_ = std::make_unique<testing::NotifySocket>(dir_ / "desktop.notify");
    boot_notify_ = std::make_unique<testing::NotifySocket>(dir_ / "boot.notify");
    auto common = machine();
    common["TIR_TEST_SYSTEM"] = dir_ / "system";
    common["TIR_LOG"] = "info";
    auto desktop_env = common;
    desktop_env["NOTIFY_SOCKET"] = desktop_notify_->path();
    desktop_ = std::make_unique<Child>(kHostProgram, std::vector<std::string>{"--desktop-service"}, desktop_env);
    ASSERT_EQ(desktop_notify_->next(), "READY=1\nSTATUS=running") << desktop_->err.text();
    auto boot_env = common;
    boot_env["NOTIFY_SOCKET"] = boot_notify_->path();
    boot_env["TIR_SERVER"] = server_->url();
    boot_env["TIR_ICE_LOOPBACK_ONLY"] = "1";
    boot_ = std::make_unique<Child>(kHostProgram, std::vector<std::string>{"--boot-service"}, boot_env);
    ASSERT_EQ(boot_notify_->next(), "READY=1\nSTATUS=running") << boot_->err.text();
    // Both services run as this user.
    std::ofstream(dir_ / "system/services") << "TirnaveloHost " << boot_->pid() << " " << ::getuid() << "\n"
                                            << "TirnaveloDesktop " << desktop_->pid() << " " << ::getuid() << "\n";
  }

  void TearDown() override {
    agent_.reset();
    for (auto* child : {boot_.get(), desktop_.get()}) {
      if (!child || child->wait_exit(0ms)) continue;
      ::kill(child->pid(), SIGTERM);
      (void)child->wait_exit(30s);
    }
    boot_.reset();
    desktop_.reset();
    rt_.reset();
    AgentServer::forget_in_process_agent();
  }

  // What the installation makes, in the test's folder: the key tree, the volatile root and the
  // machine key.
  std::map<std::string, std::string> machine() const { return testing::machine_variables(dir_.path()); }

  // A desktop enrollment for the stand-in server with the device password's verifier, sealed
  // with the machine key.
  void write_enrollment() {
    ASSERT_NO_FATAL_FAILURE(testing::install_machine(dir_.path()));
    Enrollment record;
    record.server = server_->url();
    auto secret = random_bytes(32);
    ASSERT_TRUE(secret);
    record.credential = SecretString(ByteView(to_hex(ByteView(*secret))));
    auto verifier = new_password_verifier(ByteView(kDevicePassword));
    ASSERT_TRUE(verifier);
    record.verifier = std::move(*verifier);
    verifier_ = record.verifier;
    record.desktop = true;
    ASSERT_NO_FATAL_FAILURE(testing::store_enrollment(dir_.path(), record));
    pc_id_ = testing::enrollment_pc_id(record);
  }

  // The console session of seat0 ("" for none), read by the desktop service at each query.
  void set_console(const std::string& session) {
    {
      std::ofstream out(dir_ / "system/console.new");
      if (!session.empty()) out << session << " " << ::getuid() << " " << xvfb_->display() << "\n";
    }
    std::filesystem::rename(dir_ / "system/console.new", dir_ / "system/console");
  }

  // The agent's saved sign-in token, read the way the program reads it.
  std::string token() const {
    std::string origin = server_->url();
    origin.replace(0, 2, "http");
    auto login = operator_load_login(origin);
    return login && *login ? std::string((*login)->token.view()) : std::string();
  }

  std::set<pid_t> workers() const { return testing::child_processes(desktop_->pid()); }
  std::uint16_t port() const {
    const std::string url = server_->url();
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }
  std::string diagnostics() const {
    std::string t = "boot:\n" + boot_->err.text() + "desktop:\n" + desktop_->err.text();
    if (agent_) t += "agent:\n" + agent_->out.text() + agent_->err.text();
    return t;
  }

  // A new agent joins by PC ID (the boot host's session may still be starting) until it is
  // ready; false when it never is.
  bool join() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      agent_.reset();
      agent_ = std::make_unique<InProcessAgent>(*rt_, server_->url(), pc_id_);
      auto ready = agent_->out.wait_for([](const std::string& l) { return l.starts_with("READY "); }, 60s);
      if (ready) return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  // Waits until the boot host logs the end of a session (the `n`th) with the lost connection.
  bool host_session_lost(std::size_t n) {
    const std::string line = std::string("the session ended: ") + std::string(kNetworkLostText);
    return testing::eventually(
        [&] {
          std::size_t seen = 0;
          for (const auto& l : boot_->err.all()) seen += l.find(line) != std::string::npos;
          return seen >= n;
        },
        30s);
  }

  // Pattern-client lines from `from` on.
  bool pattern_logged(const std::string& line, std::size_t from = 0) {
    return pattern_->out.wait_for([&](const std::string& l) { return l == line; }, 15s, from).has_value();
  }

  TempDir dir_;
  std::unique_ptr<testing::NumberedXvfb> xvfb_;
  std::unique_ptr<Child> pattern_;
  std::unique_ptr<AgentServer> server_;
  std::unique_ptr<Runtime> rt_;
  std::unique_ptr<testing::NotifySocket> desktop_notify_, boot_notify_;
  std::unique_ptr<Child> desktop_, boot_;
  std::unique_ptr<InProcessAgent> agent_;
  std::string pc_id_;
  Password verifier_;
};

TEST_F(InstalledHost, AnAgentSeesAndControlsTheConsoleAndComesBackAfterTheWorkerOrTheSessionChanges) {
  // Join by PC ID with the typed password; the picture is the console's, at the quality rule's size.
  ASSERT_TRUE(join()) << diagnostics();
  auto size = agent_->wait_pattern();
  ASSERT_TRUE(size) << diagnostics();
  EXPECT_TRUE(quality_sizes().contains(*size)) << size->first << "x" << size->second;
  const auto first_workers = workers();
  ASSERT_EQ(first_workers.size(), 1u) << diagnostics();

  // Control, then a click, a key and Hangul text reach the console's display at the right places.
  ASSERT_TRUE(agent_->take_control()) << diagnostics();
  ASSERT_TRUE(agent_->send_input({{"type", "click"}, {"x", 0.25}, {"y", 0.75}, {"button", "left"}}));
  EXPECT_TRUE(pattern_logged("press 480 809 1")) << pattern_->out.text() << diagnostics();
  EXPECT_TRUE(pattern_logged("release 480 809 1")) << pattern_->out.text();
  ASSERT_TRUE(agent_->send_input({{"type", "key"}, {"key", "Enter"}}));
  EXPECT_TRUE(pattern_logged("key ff0d")) << pattern_->out.text();
  for (const char* ch : {"가", "나"}) ASSERT_TRUE(agent_->send_input({{"type", "text"}, {"text", ch}}));
  EXPECT_TRUE(pattern_logged("key 100ac00")) << pattern_->out.text();
  EXPECT_TRUE(pattern_logged("key 100b098")) << pattern_->out.text();

  // A killed worker ends the host's session as a lost connection; the service keeps running and
  // the next session serves the agent, joining again, through a new worker.
  ::kill(*first_workers.begin(), SIGKILL);
  ASSERT_TRUE(host_session_lost(1)) << diagnostics();
  EXPECT_FALSE(desktop_->wait_exit(0ms)) << "the service ended";
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(dir_ / "run/Tirnavelo.Desktop.v1"); }))
      << diagnostics();
  ASSERT_TRUE(join()) << diagnostics();
  ASSERT_TRUE(agent_->wait_pattern()) << diagnostics();
  const auto second_workers = workers();
  ASSERT_EQ(second_workers.size(), 1u);
  EXPECT_NE(second_workers, first_workers);
  ASSERT_TRUE(agent_->take_control()) << diagnostics();
  const std::size_t lines = pattern_->out.all().size();
  ASSERT_TRUE(agent_->send_input({{"type", "click"}, {"x", 0.75}, {"y", 0.25}, {"button", "right"}}));
  EXPECT_TRUE(pattern_logged("press 1439 270 3", lines)) << pattern_->out.text();

  // Another console session ends the link the same way; the next worker serves the new session.
  set_console("c2");
  ASSERT_TRUE(host_session_lost(2)) << diagnostics();
  ASSERT_TRUE(testing::eventually([&] { return workers().empty(); })) << diagnostics();
  ASSERT_TRUE(join()) << diagnostics();
  ASSERT_TRUE(agent_->wait_pattern()) << diagnostics();
  const auto third_workers = workers();
  ASSERT_EQ(third_workers.size(), 1u);
  EXPECT_NE(third_workers, second_workers);
}

TEST_F(InstalledHost, NoConsoleSessionGivesProviderUnavailableAndAStopLeavesNoWorker) {
  // No console session: a proven agent hears that the screen provider is not available.
  set_console("");
  std::unique_ptr<testing::JoinAgent> raw;
  for (int i = 0; i < 150 && !raw; ++i) {
    try {
      raw = std::make_unique<testing::JoinAgent>(port(), pc_id_, token());
    } catch (const std::exception&) {
      std::this_thread::sleep_for(100ms);  // the boot host's session is not online yet
    }
  }
  ASSERT_TRUE(raw) << diagnostics();
  const json challenge = raw->read_skipping_heartbeats();
  ASSERT_EQ(challenge.value("type", ""), "challenge") << challenge.dump() << diagnostics();
  raw->send({{"type", "proof"}, {"proof", raw->proof_for(challenge, verifier_)}});
  const json answer = raw->read_skipping_heartbeats();
  EXPECT_EQ(answer.value("type", ""), "host-waiting") << answer.dump();
  EXPECT_EQ(answer.value("providerUnavailable", false), true) << answer.dump();
  EXPECT_TRUE(workers().empty());
  raw.reset();

  // With a console session again the next agent is served; SIGTERM then ends both services and
  // leaves no worker behind.
  set_console("c1");
  ASSERT_TRUE(join()) << diagnostics();
  ASSERT_TRUE(agent_->wait_pattern()) << diagnostics();
  ASSERT_EQ(workers().size(), 1u);
  const pid_t worker = *workers().begin();
  ::kill(desktop_->pid(), SIGTERM);
  EXPECT_EQ(desktop_notify_->next(), "STOPPING=1\nSTATUS=stopped");
  EXPECT_EQ(desktop_->wait_exit(30s), 0) << diagnostics();
  EXPECT_TRUE(testing::eventually([&] { return ::kill(worker, 0) != 0; })) << "the worker outlived the service";
  ::kill(boot_->pid(), SIGTERM);
  EXPECT_EQ(boot_notify_->next(), "STOPPING=1\nSTATUS=stopped");
  EXPECT_EQ(boot_->wait_exit(30s), 0) << diagnostics();
}

}  // namespace
}  // namespace tir::test
