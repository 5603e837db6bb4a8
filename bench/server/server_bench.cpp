// The signaling server under load, run as its own process on 127.0.0.1:
//   - 1,000 concurrent hosts holding heartbeats: server memory per connection (RSS growth of the
//     server process divided by the connections) and the heartbeat echo time;
//   - the time to route a "signal" from a host to its admitted agent, p50 / p99, with and
//     without the 1,000 idle hosts beside it.
//   - strangers holding unfinished or oversized sign-in bodies (2,000 of each): server memory
//     growth and the time a normal sign-in takes beside them.
// Every loop is bounded; the server is stopped by PID at the end.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<beast::tcp_stream>;
constexpr auto tok = asio::as_tuple(asio::use_awaitable);

constexpr int kHosts = 1000;
constexpr int kHeartbeatRounds = 5;
constexpr int kSignals = 2000;

struct ServerProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
  std::string dir;
  std::string accounts;

  bool start() {
    char pattern[] = "/tmp/tir-server-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return false;
    dir = pattern;
    std::string port_file = dir + "/port";
    // One agent account with cheap hashing, so that the bench can sign in.
    accounts = dir + "/agents.json";
    std::string cmd = std::string("printf 'bench pw\\n' | ") + TIR_SERVER_BINARY + " add-agent --accounts " +
                      accounts + " --email bench@example.com --name bench --iterations 1000 > /dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::string bin = TIR_SERVER_BINARY;
      // Every bench client comes from 127.0.0.1: the per-address cap is raised past them.
      ::execl(bin.c_str(), bin.c_str(), "serve", "--port", "0", "--port-file", port_file.c_str(), "--accounts",
              accounts.c_str(), "--send-queue", "4096", "--max-per-address", "10000", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 400 && port == 0; ++i) {
      std::ifstream in(port_file);
      int p = 0;
      if (in >> p) port = static_cast<std::uint16_t>(p);
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return port != 0;
  }
  long rss_kb() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }
  ~ServerProcess() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

asio::awaitable<std::string> connect_ws(Ws& ws, std::uint16_t port, const std::string& target,
                                        const std::string& auth = "") {
  auto [ec] = co_await beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), tok);
  if (ec) co_return std::string();
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
  if (!auth.empty()) {
    ws.set_option(websocket::stream_base::decorator(
        [auth](websocket::request_type& r) { r.set(http::field::authorization, auth); }));
  }
  auto [hec] = co_await ws.async_handshake("127.0.0.1", target, tok);
  if (hec) co_return std::string();
  beast::flat_buffer b;
  auto [rec, n] = co_await ws.async_read(b, tok);
  if (rec) co_return std::string();
  co_return beast::buffers_to_string(b.data());
}

struct HostsResult {
  long rss_before = 0, rss_after = 0;
  int connected = 0;
  std::vector<double> echo_us;
};

// Opens kHosts hosts, then every host does kHeartbeatRounds heartbeat round trips. Connections
// stay open (in `hosts`) until the caller drops them.
HostsResult open_hosts(asio::io_context& ioc, ServerProcess& server, std::vector<std::unique_ptr<Ws>>& hosts) {
  HostsResult r;
  r.rss_before = server.rss_kb();
  for (int i = 0; i < kHosts; ++i) hosts.push_back(std::make_unique<Ws>(ioc));
  int done = 0;
  for (int i = 0; i < kHosts; ++i) {
    asio::co_spawn(
        ioc,
        [&, i]() -> asio::awaitable<void> {
          Ws& ws = *hosts[i];
          auto joined = co_await connect_ws(ws, server.port, "/v1/host?name=bench");
          if (joined.empty()) co_return;
          ++r.connected;
          beast::flat_buffer b;
          for (int n = 1; n <= kHeartbeatRounds; ++n) {
            std::string hb = R"({"n":)" + std::to_string(n) + R"(,"type":"heartbeat"})";
            auto t0 = Clock::now();
            auto [wec, wn] = co_await ws.async_write(asio::buffer(hb), tok);
            if (wec) co_return;
            b.clear();
            auto [rec, rn] = co_await ws.async_read(b, tok);
            if (rec) co_return;
            r.echo_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
          }
        },
        [&](std::exception_ptr) { ++done; });
  }
  auto deadline = Clock::now() + std::chrono::seconds(60);
  ioc.restart();
  while (done < kHosts && Clock::now() < deadline) ioc.run_one_for(std::chrono::milliseconds(100));
  r.rss_after = server.rss_kb();
  return r;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Host and admitted agent; measures host → agent "signal" delivery.
std::vector<double> route_signals(asio::io_context& ioc, ServerProcess& server, const std::string& token) {
  std::vector<double> us;
  bool done = false;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        Ws host(ioc), agent(ioc);
        auto joined = nlohmann::json::parse(co_await connect_ws(host, server.port, "/v1/host"), nullptr, false);
        if (!joined.is_object()) co_return;
        auto aj = nlohmann::json::parse(
            co_await connect_ws(agent, server.port, "/v1/join/" + joined["code"].get<std::string>(), "Bearer " + token),
            nullptr, false);
        if (!aj.is_object()) co_return;
        std::string agent_id = aj["id"];
        beast::flat_buffer b;
        co_await host.async_read(b, tok);  // request
        std::string approve = nlohmann::json{{"type", "approve"}, {"to", agent_id}}.dump();
        co_await host.async_write(asio::buffer(approve), tok);
        b.clear();
        co_await host.async_read(b, tok);  // ready
        b.clear();
        co_await agent.async_read(b, tok);  // ready
        std::string signal =
            nlohmann::json{{"type", "signal"},
                           {"to", agent_id},
                           {"description", {{"type", "offer"}, {"sdp", std::string(3000, 'a')}}}}
                .dump();
        for (int i = 0; i < kSignals; ++i) {
          auto t0 = Clock::now();
          auto [wec, wn] = co_await host.async_write(asio::buffer(signal), tok);
          if (wec) co_return;
          b.clear();
          auto [rec, rn] = co_await agent.async_read(b, tok);
          if (rec) co_return;
          us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      },
      [&](std::exception_ptr) { done = true; });
  auto deadline = Clock::now() + std::chrono::seconds(60);
  ioc.restart();
  while (!done && Clock::now() < deadline) ioc.run_one_for(std::chrono::milliseconds(100));
  return us;
}

// One sign-in on a fresh connection; its token, or empty.
std::string sign_in(asio::io_context& ioc, std::uint16_t port) {
  beast::tcp_stream s(ioc);
  beast::error_code ec;
  s.socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  http::request<http::string_body> req{http::verb::post, "/v1/auth/login", 11};
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/x-www-form-urlencoded");
  req.body() = "email=bench%40example.com&password=bench+pw";
  req.prepare_payload();
  http::write(s, req, ec);
  if (ec) return {};
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res, ec);
  if (ec) return {};
  auto j = nlohmann::json::parse(res.body(), nullptr, false);
  return j.is_object() && j.contains("token") ? j["token"].get<std::string>() : std::string();
}

void raise_fd_limit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 65536);
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace

static void BM_ThousandHostsHoldingHeartbeats(benchmark::State& state) {
  raise_fd_limit();
  for (auto _ : state) {
    ServerProcess server;
    if (!server.start()) {
      state.SkipWithError("server did not start");
      return;
    }
    asio::io_context ioc;
    std::vector<std::unique_ptr<Ws>> hosts;
    auto r = open_hosts(ioc, server, hosts);
    state.counters["connected"] = r.connected;
    state.counters["rss_per_conn_kB"] =
        r.connected ? static_cast<double>(r.rss_after - r.rss_before) / r.connected : 0;
    state.counters["server_rss_MB"] = static_cast<double>(r.rss_after) / 1024.0;
    state.counters["echo_p50_us"] = percentile(r.echo_us, 0.50);
    state.counters["echo_p99_us"] = percentile(r.echo_us, 0.99);
  }
}
BENCHMARK(BM_ThousandHostsHoldingHeartbeats)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_RouteSignal(benchmark::State& state) {
  raise_fd_limit();
  bool crowded = state.range(0) != 0;
  for (auto _ : state) {
    ServerProcess server;
    if (!server.start()) {
      state.SkipWithError("server did not start");
      return;
    }
    asio::io_context ioc;
    std::vector<std::unique_ptr<Ws>> hosts;
    if (crowded) open_hosts(ioc, server, hosts);
    std::string token = sign_in(ioc, server.port);
    if (token.empty()) {
      state.SkipWithError("sign-in failed");
      return;
    }
    auto us = route_signals(ioc, server, token);
    state.counters["signals"] = static_cast<double>(us.size());
    state.counters["p50_us"] = percentile(us, 0.50);
    state.counters["p99_us"] = percentile(us, 0.99);
  }
}
BENCHMARK(BM_RouteSignal)->Arg(0)->Arg(1)->ArgName("with_1000_hosts")->Iterations(1)->Unit(benchmark::kMillisecond);

// `range(0)` strangers each leave a sign-in body unfinished (4,000 of a declared 4,096 bytes)
// and as many more send 200,000 bytes of a body declared that large. Reports how far the
// server's memory grew and how long normal sign-ins take beside them.
static void BM_SignInBesideStrangersBodies(benchmark::State& state) {
  raise_fd_limit();
  const int strangers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ServerProcess server;
    if (!server.start()) {
      state.SkipWithError("server did not start");
      return;
    }
    asio::io_context ioc;
    long rss_before = server.rss_kb();
    auto head = [](const std::string& length) {
      return "POST /v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
             "application/x-www-form-urlencoded\r\nContent-Length: " + length + "\r\n\r\n";
    };
    const std::string unfinished = head("4096") + std::string(4000, 'a');
    const std::string oversized = head("200000") + std::string(200'000, 'a');
    std::vector<std::unique_ptr<tcp::socket>> held;
    for (int i = 0; i < strangers; ++i) {
      for (const std::string* text : {&unfinished, &oversized}) {
        auto sock = std::make_unique<tcp::socket>(ioc);
        beast::error_code ec;
        sock->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port), ec);
        if (ec) continue;
        sock->non_blocking(true, ec);
        sock->write_some(asio::buffer(*text), ec);  // as much as goes at once
        held.push_back(std::move(sock));
      }
    }
    // Let the server read what it will.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long rss_after = server.rss_kb();
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
      auto t0 = Clock::now();
      if (sign_in(ioc, server.port).empty()) {
        state.SkipWithError("sign-in failed");
        return;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    state.counters["server_rss_MB"] = static_cast<double>(rss_after) / 1024.0;
    state.counters["rss_growth_MB"] = static_cast<double>(rss_after - rss_before) / 1024.0;
    state.counters["signin_p50_ms"] = percentile(ms, 0.50);
  }
}
BENCHMARK(BM_SignInBesideStrangersBodies)->Arg(0)->Arg(2000)->ArgName("strangers")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
