// Two file-transfer records joined by in-memory channels, driven the way session control drives
// them: messages go to the dispatcher, a returned error cancels the transfer (which tells the
// peer), and finished jobs are taken up by the file step.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "files/transfers.h"

namespace tir::testing {

struct Message {
  bool text = true;
  std::vector<unsigned char> bytes;
  std::string str() const { return std::string(bytes.begin(), bytes.end()); }
};

inline Message text_message(std::string_view t) { return Message{true, std::vector<unsigned char>(t.begin(), t.end())}; }

class FakeFileChannel final : public FileChannel {
 public:
  bool is_open() const override { return open; }
  Status send_text(std::string_view t) override { return push(true, t.data(), t.size()); }
  Status send_binary(ByteView d) override { return push(false, d.data(), d.size()); }
  std::uint64_t buffered_amount() const override { return 0; }
  Task<void> wait_low(Clock&, Clock::Duration) override { co_return; }
  std::optional<Message> pop() {
    std::lock_guard lk(mu);
    if (queue.empty()) return std::nullopt;
    Message m = std::move(queue.front());
    queue.pop_front();
    return m;
  }
  bool empty() {
    std::lock_guard lk(mu);
    return queue.empty();
  }
  // The text messages sent so far (binary ones are dropped).
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    while (auto m = pop())
      if (m->text) out.push_back(m->str());
    return out;
  }
  bool open = true;

 private:
  Status push(bool text, const void* p, std::size_t n) {
    if (!open) return fail("closed");
    std::lock_guard lk(mu);
    const auto* b = static_cast<const unsigned char*>(p);
    queue.push_back(Message{text, std::vector<unsigned char>(b, b + n)});
    return {};
  }
  std::mutex mu;
  std::deque<Message> queue;
};

inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
inline std::string hex_of(const std::string& s) {
  return sha256_hex(ByteView(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
}
inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// One side: its record, what it sent, and its console lines ("out: …" and "err: …" in order).
class FileSide {
 public:
  explicit FileSide(BlockingPool& pool) {
    ctx.clock = &SystemClock::instance();
    ctx.pool = &pool;
    ctx.executor = pool.executor();
    ctx.out = [this](std::string_view l) { add(std::string(l)); };
    ctx.err = [this](std::string_view l) { add("err: " + std::string(l)); };
  }
  Status deliver(const Message& m) {
    return files_handle_channel_message(ctx, "peer", record, out, m.text, std::span(m.bytes));
  }
  Status deliver_text(std::string_view t) { return deliver(text_message(t)); }
  // As session control does with a message: an error is shown and cancels the transfer.
  void handle(const Message& m) {
    if (auto r = deliver(m); !r) {
      add("err: 파일: " + r.error().text());
      (void)files_cancel_transfer(ctx, record, out);
    }
  }
  // As the file step does when a job finished; true when there was something to take.
  bool file_step() {
    if (!files_has_prepared(record)) return false;
    if (auto r = files_handle_prepared(ctx, record, out); !r) {
      add("prepare failed: " + r.error().text());
      (void)files_cancel_transfer(ctx, record, out);
    }
    return true;
  }
  // Waits until a job result is there, then handles it.
  Status step() {
    using namespace std::chrono_literals;
    for (int i = 0; i < 2000 && !files_has_prepared(record); ++i) std::this_thread::sleep_for(5ms);
    return files_handle_prepared(ctx, record, out);
  }
  // Work is still under way on this side (a job, a data task).
  bool working() const {
    const bool batch_task = record.out_batch && record.out_batch->data_task && !record.out_batch->data_task->is_finished();
    return record.data_task_running() || batch_task || (record.prep && !record.prep->done()) ||
           (record.sender_job && !record.sender_job->done()) || (record.receiver_job && !record.receiver_job->done()) ||
           files_has_prepared(record);
  }
  bool said(const std::string& line) {
    std::lock_guard lk(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> said_lines() {
    std::lock_guard lk(mu);
    return lines;
  }
  FilesContext ctx;
  FileTransfers record;
  std::shared_ptr<FakeFileChannel> out = std::make_shared<FakeFileChannel>();
  std::mutex mu;
  std::vector<std::string> lines;

 private:
  void add(std::string l) {
    std::lock_guard lk(mu);
    lines.push_back(std::move(l));
  }
};

// Moves messages both ways and runs both file steps until nothing moves and nothing works.
inline void pump_both(FileSide& a, FileSide& b, std::chrono::seconds limit = std::chrono::seconds(60)) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    bool moved = false;
    while (auto m = a.out->pop()) {
      moved = true;
      b.handle(*m);
    }
    while (auto m = b.out->pop()) {
      moved = true;
      a.handle(*m);
    }
    if (a.file_step()) moved = true;
    if (b.file_step()) moved = true;
    // A data task may send its last message and finish between the queues' reading above and
    // the work check: the queues are looked at again after it.
    if (!moved && !a.working() && !b.working() && a.out->empty() && b.out->empty()) return;
    if (!moved) std::this_thread::sleep_for(1ms);
  }
}

}  // namespace tir::testing
