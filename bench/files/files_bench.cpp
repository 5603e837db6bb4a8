// File transfer between two console processes through the stand-in server, ICE on 127.0.0.1:
// a "fixture" customer and a "join" agent, driven through standard input.
//   - one 256 MiB file from the agent (no video on its side) and one from the customer (while it
//     sends its screen video): MB/s from the receiver's "receive" to its "파일 저장 완료" (median
//     of 5 runs each);
//   - a folder of 4,096 small files: items per second from "receive" to "BATCH RECEIVED"
//     (median of 3 runs; each item is hashed, offered, stored, flushed and renamed on its own).
// TIR_FILES_BENCH_RUNS overrides both run counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "support/console_pair.h"

namespace {

using namespace tir::test;
using Steady = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void write_random(const std::filesystem::path& p, std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::vector<std::uint64_t> words((n + 7) / 8);
  for (auto& w : words) w = gen();
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(n));
}

// A connected console pair, its processes, ids and folder under this program's names.
struct Session : tir::testing::ConsolePair {
  TempDir& dir = dir_;
  std::unique_ptr<Child>& customer = customer_;
  std::unique_ptr<Child>& agent = agent_;
  std::string& customer_id = customer_id_;
  std::string& agent_id = agent_id_;

  bool connect() {
    if (!open_customer("fixture") || !open_agent()) return false;
    return approve();
  }

  // Sends `line` until `to` shows a line starting with `shown` after `before` such lines.
  static bool offer(Child& from, Child& to, const std::string& line, const std::string& shown, std::size_t before) {
    for (int i = 0; i < 60; ++i) {
      from.send_line(line);
      if (to.out.wait_count(shown, before + 1, 5s)) return true;
    }
    return false;
  }
};

}  // namespace

int main() {
  const char* runs_env = std::getenv("TIR_FILES_BENCH_RUNS");
  const int big_runs = runs_env ? std::atoi(runs_env) : 5;
  const int small_runs = runs_env ? std::atoi(runs_env) : 3;
  Session s;
  if (!s.connect()) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  const auto out = s.dir.path() / "out";
  std::filesystem::create_directories(out);

  // One 256 MiB file each way: from the agent, which sends no video (the file stream is paced by
  // the channel alone), and from the fixture customer, whose file stream gives way to the screen
  // video it sends to the same agent.
  constexpr std::size_t kBig = 256u * 1024 * 1024;
  write_random(out / "big.bin", kBig, 1);
  struct Way {
    const char* name;
    Child* from;
    Child* to;
    std::string from_id;
    std::string to_id;
  };
  for (const Way& way : {Way{"idle (agent to customer)", s.agent.get(), s.customer.get(), s.agent_id, s.customer_id},
                         Way{"while the customer sends video", s.customer.get(), s.agent.get(), s.customer_id, s.agent_id}}) {
    std::vector<double> mbps;
    for (int r = 0; r < big_runs; ++r) {
      const std::string offer_line = "FILE " + way.from_id + " big.bin";
      if (!Session::offer(*way.from, *way.to, "send " + way.to_id + " " + (out / "big.bin").string(), offer_line,
                          way.to->out.count_prefix(offer_line))) {
        std::fprintf(stderr, "no offer: %s\n", way.from->err.text().c_str());
        return 1;
      }
      const auto target = s.dir.path() / ("in" + std::to_string(r) + ".bin");
      const std::size_t saved = way.to->out.count_prefix("파일 저장 완료");
      const auto t0 = Steady::now();
      way.to->send_line("receive " + way.from_id + " " + target.string());
      if (!way.to->out.wait_count("파일 저장 완료", saved + 1, 300s)) {
        std::fprintf(stderr, "not saved: %s\n%s\n", way.to->err.text().c_str(), way.from->err.text().c_str());
        return 1;
      }
      const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
      mbps.push_back(static_cast<double>(kBig) / 1e6 / secs);
      std::printf("256 MiB %s, run %d: %.1f MB/s\n", way.name, r + 1, mbps.back());
      std::fflush(stdout);
      std::filesystem::remove(target);
    }
    std::printf("256 MiB file, %s: median %.1f MB/s over %d runs\n", way.name, median(mbps), big_runs);
  }

  // 4,096 small files.
  const auto small = out / "small";
  std::filesystem::create_directories(small);
  for (int i = 0; i < 4096; ++i) write_random(small / ("f" + std::to_string(i)), 1024, 10 + i);
  std::vector<double> ips;
  for (int r = 0; r < small_runs; ++r) {
    const std::string list_line = "BATCH " + s.customer_id + " 4096";
    const bool shown = Session::offer(*s.customer, *s.agent, "send " + s.agent_id + " " + small.string(), list_line,
                                      s.agent->out.count_prefix(list_line));
    if (!shown) {
      std::fprintf(stderr, "no list: %s\n", s.customer->err.text().c_str());
      return 1;
    }
    const auto into = s.dir.path() / ("small-in" + std::to_string(r));
    std::filesystem::create_directories(into);
    const std::size_t done = s.agent->out.count_prefix("BATCH RECEIVED");
    const auto t0 = Steady::now();
    s.agent->send_line("receive " + s.customer_id + " " + into.string());
    if (!s.agent->out.wait_count("BATCH RECEIVED", done + 1, 1800s)) {
      std::fprintf(stderr, "batch not received: %s\n", s.agent->err.text().c_str());
      return 1;
    }
    const double secs = std::chrono::duration<double>(Steady::now() - t0).count();
    ips.push_back(4096.0 / secs);
    std::printf("4,096 files run %d: %.0f items/s\n", r + 1, ips.back());
    std::fflush(stdout);
    std::filesystem::remove_all(into);
  }
  std::printf("4,096 files of 1 KiB: median %.0f items/s over %d runs\n", median(ips), small_runs);
  s.customer->send_line("exit");
  s.agent->send_line("exit");
  return 0;
}
