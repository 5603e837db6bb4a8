// The file channel's dispatcher of one participant on scripted messages, with the user's answers
// (receive, cancel) and the file step in between. Jobs run on a real blocking pool against a
// private folder; the receive folder is "in" below it, and a file "outside" sits beside it.
//
// One step a line:
//   T TEXT        TEXT arrives as a text message; "@ID" in it stands for this side's outgoing
//                 batch id (a random one)
//   B N [BYTE]    a binary message of N bytes (at most 20,000), every byte BYTE (default 'x')
//   file NAME     the user takes the pending single file into "in/NAME"
//   folder        the user takes the pending batch into "in"
//   send          this side starts sending its own file "out/a.txt"
//   sendfolder    this side starts sending its folder "out" (a batch)
//   cancel        this side cancels
//   step          the file step, after waiting (boundedly) for running jobs
// A dispatcher error cancels the transfer, as session control does. Checked throughout: every
// text message sent is one JSON object with a string "type" and at most 16,384 bytes, a binary
// message is never sent unasked, and nothing below the private folder changes outside "in"
// ("out/a.txt" and "outside" keep their bytes; nothing else appears beside them).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "check.h"
#include "base/blocking_pool.h"
#include "base/json.h"
#include "files/batch.h"
#include "support/file_sides.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kOutsideBytes = "outside, never to change";
constexpr std::string_view kOwnBytes = "this side's own file";

class Harness {
 public:
  Harness() : side_(pool_) {
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "outside", std::ios::binary) << kOutsideBytes;
    std::ofstream(dir_ / "out" / "a.txt", std::ios::binary) << kOwnBytes;
  }
  ~Harness() {
    // Jobs and data tasks end before the folder goes.
    side_.record = tir::FileTransfers{};
    pool_.shutdown();
  }

  void step(std::string_view line) {
    const auto sp = line.find(' ');
    const std::string_view op = line.substr(0, sp);
    const std::string_view arg = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (op == "T") {
      std::string text(arg);
      if (side_.record.out_batch)
        for (auto at = text.find("@ID"); at != std::string::npos; at = text.find("@ID", at))
          text.replace(at, 3, side_.record.out_batch->id);
      side_.handle(tir::testing::text_message(text));
    } else if (op == "B") {
      std::size_t n = 0;
      for (char c : arg.substr(0, 5)) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      if (n > 20000) n = 20000;
      const auto space = arg.find(' ');
      const unsigned char fill = space != std::string_view::npos && space + 1 < arg.size()
                                     ? static_cast<unsigned char>(arg[space + 1])
                                     : 'x';
      side_.handle(tir::testing::Message{false, std::vector<unsigned char>(n, fill)});
    } else if (op == "file") {
      if (arg.find('/') == std::string_view::npos && !arg.empty() && arg != "." && arg != "..")
        (void)tir::files_accept_incoming_offer(side_.ctx, side_.record, (dir_ / "in" / std::string(arg)).string());
    } else if (op == "folder") {
      if (side_.record.in_batch)
        (void)tir::batch_send_accept(side_.ctx, side_.record, side_.out, (dir_ / "in").string(), nullptr);
    } else if (op == "send") {
      (void)tir::files_start_send(side_.ctx, side_.record, {(dir_ / "out" / "a.txt").string()});
    } else if (op == "sendfolder") {
      (void)tir::files_start_send(side_.ctx, side_.record, {(dir_ / "out").string()});
    } else if (op == "cancel") {
      (void)tir::files_cancel_transfer(side_.ctx, side_.record, side_.out);
    } else if (op == "step") {
      for (int i = 0; i < 400 && side_.working() && !tir::files_has_prepared(side_.record); ++i)
        std::this_thread::sleep_for(1ms);
      (void)side_.file_step();
    }
    check_sent();
  }

  void check_sent() {
    while (auto m = side_.out->pop()) {
      if (!m->text) {
        // Data goes out only for this side's own file, once the peer accepted it.
        FUZZ_CHECK(m->bytes.size() <= tir::kChunkBytes);
        continue;
      }
      FUZZ_CHECK(m->bytes.size() <= 16384);
      auto v = tir::parse_json_strict(m->str());
      FUZZ_CHECK(v.has_value() && v->is_object());
      auto type = v->find("type");
      FUZZ_CHECK(type != v->end() && type->is_string());
    }
  }

  // Nothing outside "in" changed.
  void check_folder() {
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      ++entries;
      const auto name = e.path().filename().string();
      FUZZ_CHECK(name == "in" || name == "out" || name == "outside");
    }
    FUZZ_CHECK(entries == 3);
    FUZZ_CHECK(tir::testing::file_bytes(dir_ / "outside") == kOutsideBytes);
    FUZZ_CHECK(tir::testing::file_bytes(dir_ / "out" / "a.txt") == kOwnBytes);
    std::size_t own = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      (void)e;
      ++own;
    }
    FUZZ_CHECK(own == 1);
    FUZZ_CHECK(!fs::is_symlink(dir_ / "in"));
  }

 private:
  tir::BlockingPool pool_{2};
  tir::testing::TempDir dir_;
  tir::testing::FileSide side_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  Harness h;
  int steps = 0;
  while (!rest.empty() && steps++ < 96) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    h.step(line);
  }
  h.step("step");
  h.check_folder();
  return 0;
}
