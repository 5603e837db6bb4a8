#include "files/transfers.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/message.h"
#include "base/utf8.h"

namespace tir {

namespace {

using nlohmann::json;

inline constexpr std::string_view kCancelText = R"({"type":"cancel"})";
inline constexpr std::string_view kFinishText = R"({"type":"finish"})";
inline constexpr std::string_view kSavedText = R"({"type":"saved"})";
inline constexpr std::string_view kBatchCapAckText = R"({"type":"batch-cap","ack":true,"fileClipboard":1})";
inline constexpr std::size_t kMaxTextBytes = 16384;
inline constexpr std::size_t kMaxSingleTextBytes = 2048;

// The last component of a path.
std::string last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

Task<Status> files_data_task(FilesContext ctx, StreamInput in, std::shared_ptr<std::atomic<bool>> failed) {
  auto channel = in.channel;
  Status r = co_await files_stream_file_data(std::move(in));
  if (!r) {
    failed->store(true);
    if (ctx.err) ctx.err("파일 전송 실패: " + r.error().text());
    (void)channel->send_text(kCancelText);
  }
  co_return r;
}


}  // namespace

FileTransfers::FileTransfers()
    : interactive_until(std::make_shared<InteractiveWindow>()),
      paused(std::make_shared<std::atomic<bool>>(false)),
      media_until(std::make_shared<MediaWindow>()),
      sent(std::make_shared<std::atomic<std::uint64_t>>(0)),
      send_failed(std::make_shared<std::atomic<bool>>(false)) {}

FileTransfers::~FileTransfers() {
  // The data task stops before anything else goes.
  if (data_task) data_task->abort();
}

bool failed_send_ended(const FileTransfers& r);

bool file_transfers_active(const FileTransfers& r) {
  return r.prep.has_value() || r.waiting_send.has_value() || r.out_batch != nullptr || r.in_batch != nullptr || r.incoming_offer != nullptr ||
         r.receive.has_value() || r.outgoing.has_value() || r.data_task_running();
}

bool file_transfers_busy(const FileTransfers& r) {
  if (r.prep || r.out_batch) {
    // A list the peer has not accepted yet is no transfer in progress.
    if (r.out_batch && r.out_batch->phase == 0) return false;
  } else if (!r.in_batch && !r.incoming_offer && !r.receive && !r.outgoing && !r.data_task_running()) {
    return false;
  }
  if (!r.in_batch) return true;
  return r.in_batch->folder.has_value();
}

void file_transfers_single_reset(FileTransfers& r, bool keep_partial) {
  if (r.receive && !keep_partial) r.receive->forget_partial();
  const bool peer_batch = r.peer_batch;
  auto out_batch = std::move(r.out_batch);
  auto in_batch = std::move(r.in_batch);
  auto last_failed = std::move(r.last_failed);
  auto summary = std::move(r.batch_summary);
  auto sender_job = std::move(r.sender_job);
  auto receiver_job = std::move(r.receiver_job);
  const bool paused = r.paused->load();
  FileTransfers fresh;
  r = std::move(fresh);  // the old record is released in place (its data task stopped)
  r.peer_batch = peer_batch;
  r.out_batch = std::move(out_batch);
  r.in_batch = std::move(in_batch);
  r.last_failed = std::move(last_failed);
  r.batch_summary = std::move(summary);
  r.sender_job = std::move(sender_job);
  r.receiver_job = std::move(receiver_job);
  r.paused->store(paused);
}

void files_extend_interactive_window(FileTransfers& r, Clock::TimePoint now, Clock::Duration d) {
  if (!r.data_task && !r.out_batch && !r.in_batch) return;
  std::lock_guard lk(r.interactive_until->mu);
  const auto until = now + d;
  if (!r.interactive_until->until || *r.interactive_until->until < until) r.interactive_until->until = until;
}

namespace {

// The send-list preparation as `prep`. A batch of the user's choice waits for the peer's batch
// announcement rather than failing at once.
void start_send_job(FilesContext& ctx, FileTransfers& r, std::vector<std::string> paths,
                    std::optional<nlohmann::json> clipboard) {
  const bool peer_batch = r.peer_batch;
  auto job = [paths = std::move(paths), clipboard = std::move(clipboard),
              peer_batch](const std::atomic<bool>& cancel) mutable -> Result<Prepared> {
    if (!clipboard && !peer_batch && !files_send_is_single(paths, false)) return Prepared(AwaitingPeerBatch{std::move(paths)});
    auto p = files_job_prepare_send(paths, std::move(clipboard), peer_batch, cancel);
    if (!p) return std::unexpected(std::move(p.error()));
    if (auto* single = std::get_if<PreparedSingle>(&*p)) return Prepared(std::move(*single));
    return Prepared(std::move(std::get<PreparedBatch>(*p)));
  };
  r.prep = start_job<Prepared>(ctx, std::move(job));
}

}  // namespace

Status files_start_send(FilesContext& ctx, FileTransfers& r, std::vector<std::string> paths,
                        std::optional<nlohmann::json> clipboard) {
  if (file_transfers_active(r)) return fail("다른 전송이 진행 중입니다.");
  start_send_job(ctx, r, std::move(paths), std::move(clipboard));
  return {};
}

bool failed_send_ended(const FileTransfers& r) {
  return r.send_failed->load() && r.data_task && r.data_task->is_finished();
}

bool files_has_prepared(const FileTransfers& r) {
  return (r.prep && r.prep->done()) || r.waiting_send.has_value() || failed_send_ended(r) || batch_jobs_done(r);
}

Status files_handle_channel_message(FilesContext& ctx, std::string_view peer, FileTransfers& r,
                                    const std::shared_ptr<FileChannel>& ch, bool text,
                                    std::span<const unsigned char> data) {
  // 1. File data.
  if (!text) {
    if (r.in_batch) {
      batch_write_chunk(r, data);
      return {};
    }
    if (!r.receive) return {};
    return r.receive->write_chunk(data);
  }
  // 2.
  if (data.size() > kMaxTextBytes) return fail("파일 메시지가 너무 큽니다.");
  // 3.
  const std::string_view body(reinterpret_cast<const char*>(data.data()), data.size());
  auto parsed = parse_message(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const json& msg = *parsed;
  const std::string type(msg_type(msg));
  // 4.
  if (type == "batch-cap") {
    r.peer_batch = true;
    if (msg_true(msg, "ack")) return {};
    return ch->send_text(kBatchCapAckText);
  }
  // 5.
  if (type.starts_with("batch-")) {
    if (type == "batch-list" && !r.out_batch && !r.in_batch && file_transfers_active(r)) return batch_send_cancel(ch, msg);
    return batch_handle_message(ctx, peer, type, msg, r, ch);
  }
  // 6.
  if (r.out_batch || r.in_batch) {
    if (type == "offer") return ch->send_text(kCancelText);
    return {};
  }
  // 7. While this side prepares something, an offer is refused; other messages go on.
  if ((r.prep || r.waiting_send || r.sender_job || r.receiver_job) && type == "offer") return ch->send_text(kCancelText);
  // 8.
  if (data.size() >= kMaxSingleTextBytes) return fail("파일 메시지가 너무 큽니다.");
  if (type == "offer") {
    if (r.incoming_offer || r.receive) return {};
    const std::optional<std::uint64_t> size = msg_u64(msg, "size");
    if (!size || *size > kMaxFileBytes) return fail("파일 크기 오류");
    const std::string raw = msg_text(msg, "name");
    auto offer = std::make_shared<IncomingOffer>();
    offer->name = files_printable_name(raw, 128);
    offer->size = *size;
    if (ctx.out) {
      const std::string p(peer);
      ctx.out("FILE " + p + " " + files_display_name(offer->name) + " (" + std::to_string(*size) +
              " bytes). 저장: receive " + p + " 저장경로 / 거절: cancel " + p);
    }
    r.batch_summary.reset();
    if (msg_member(msg, "sha256")) {
      const std::string* given = msg_string(msg, "sha256");
      const std::string lower = given ? parse_sha256_lower(*given) : std::string();
      if (lower.empty()) return fail("파일 해시 오류");
      offer->sha256 = lower;
    }
    r.incoming_offer = std::move(offer);
    return {};
  }
  if (type == "saved") {
    if (r.data_task) {
      r.send_progress.reset();
      r.status = "상대방이 파일을 저장했습니다.";
    }
    return {};
  }
  if (type == "accept") {
    if (!r.outgoing) return {};
    OfferedFile off = std::move(*r.outgoing);
    r.outgoing.reset();
    const std::uint64_t offset = msg_u64(msg, "offset").value_or(0);
    if (offset > off.size) return fail("이어받기 위치 오류");
    r.send_progress = SendProgress{off.size, offset, ctx.clock->now()};
    r.sent = std::make_shared<std::atomic<std::uint64_t>>(offset);
    r.send_failed = std::make_shared<std::atomic<bool>>(false);
    StreamInput in;
    in.file = off.file;
    in.size = off.size;
    in.offset = offset;
    in.sent = r.sent;
    in.interactive = r.interactive_until;
    in.paused = r.paused;
    in.media = r.media_until;
    in.channel = ch;
    in.closing = std::string(kFinishText);
    in.clock = ctx.clock;
    in.pool = ctx.pool;
    auto handle = spawn(make_task_strand(ctx.executor), files_data_task(ctx, std::move(in), r.send_failed));
    r.data_task = handle.abort_handle();
    return {};
  }
  if (type == "finish") {
    if (!r.receive) return {};
    // Checks, flush and rename run on the blocking pool; the file step sends "saved".
    auto writer = std::make_shared<ReceiveWriter>(std::move(*r.receive));
    r.receive.reset();
    auto job = [writer](const std::atomic<bool>&) -> Result<Prepared> {
      if (auto f = writer->finish(); !f) return std::unexpected(std::move(f.error()));
      return Prepared(ReceiveDone{});
    };
    r.prep = start_job<Prepared>(ctx, std::move(job));
    return {};
  }
  if (type == "cancel") {
    file_transfers_single_reset(r);
    r.status = "파일 전송이 취소되었습니다.";
    if (ctx.out) ctx.out("파일 전송 취소");
    return {};
  }
  return {};
}

namespace {

// The finished `prep` job of the record.
Status take_prepared(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch) {
  auto result = r.prep->take();
  r.prep.reset();
  if (!result) return fail("파일 준비 작업이 종료됐습니다.");
  if (!*result) return std::unexpected(std::move(result->error()));
  Prepared p = std::move(**result);
  if (auto* single = std::get_if<PreparedSingle>(&p)) {
    const std::string name = last_component(single->path);
    if (!is_valid_utf8(name)) return fail("파일 이름 오류");
    // Names leave this PC only when a Windows peer could store them.
    if (auto ok = files_check_relative_path(name); !ok) return ok;
    const json offer = {{"name", name}, {"sha256", single->sha256}, {"size", single->size}, {"type", "offer"}};
    if (auto s = ch->send_text(to_json_text(offer)); !s) return s;
    r.batch_summary.reset();
    r.outgoing = OfferedFile{single->path, single->file, single->size};
    return {};
  }
  if (auto* writer = std::get_if<ReceiveWriter>(&p)) {
    const json accept = {{"offset", writer->resume_offset()}, {"type", "accept"}};
    if (auto s = ch->send_text(to_json_text(accept)); !s) return s;
    log_info("files", "receiving from byte ", writer->resume_offset(), " of ", writer->size());
    r.receive.reset();
    r.receive.emplace(std::move(*writer));
    return {};
  }
  if (auto* batch = std::get_if<PreparedBatch>(&p)) {
    return batch_send_list(ctx, r, ch, std::move(batch->items), std::move(batch->clipboard));
  }
  if (auto* waiting = std::get_if<AwaitingPeerBatch>(&p)) {
    if (r.peer_batch) {
      start_send_job(ctx, r, std::move(waiting->paths), std::nullopt);
    } else {
      r.waiting_send = WaitingSend{std::move(waiting->paths), ctx.clock->now() + kBatchCapWait};
    }
    return {};
  }
  // A finished receive.
  (void)ch->send_text(kSavedText);
  r.status = "파일을 저장했습니다.";
  if (ctx.out) ctx.out("파일 저장 완료");
  return {};
}

}  // namespace

Status files_handle_prepared(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch) {
  // This side's send failed and told the peer: nothing more comes for the single file, so its
  // part starts over; a receive writer keeps its partial file for a resume.
  if (failed_send_ended(r) && !r.prep) {
    const std::string status = r.status;
    file_transfers_single_reset(r, true);
    r.status = status;
  }
  // A channel still opening: results wait for the next step.
  if (!ch || !ch->is_open()) return {};
  if (r.waiting_send && (r.peer_batch || ctx.clock->now() >= r.waiting_send->until)) {
    auto paths = std::move(r.waiting_send->paths);
    r.waiting_send.reset();
    if (!r.peer_batch) return fail(std::string(kPeerWithoutBatchesText));
    start_send_job(ctx, r, std::move(paths), std::nullopt);
  }
  if (r.prep && r.prep->done()) {
    if (auto s = take_prepared(ctx, r, ch); !s) return s;
  }
  return batch_handle_prepared_item(ctx, r, ch);
}

Status files_accept_incoming_offer(FilesContext& ctx, FileTransfers& r, std::string target) {
  if (r.prep || r.waiting_send) return fail("파일 준비 중입니다.");
  if (!r.incoming_offer) return fail("수신 요청이 없습니다.");
  auto offer = std::move(r.incoming_offer);
  r.incoming_offer.reset();
  Clock* clock = ctx.clock;
  auto job = [target = std::move(target), offer, clock](const std::atomic<bool>& cancel) -> Result<Prepared> {
    auto w = files_prepare_receive_target(target, offer->size, offer->sha256, cancel, clock->now());
    if (!w) return std::unexpected(std::move(w.error()));
    return Prepared(std::move(*w));
  };
  r.prep = start_job<Prepared>(ctx, std::move(job));
  return {};
}

Status files_cancel_transfer(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch) {
  if (r.out_batch || r.in_batch) {
    const std::string id = r.out_batch ? r.out_batch->id : r.in_batch->id;
    batch_cancelled(ctx, r);
    if (!ch) return fail("연결 종료");
    return ch->send_text(to_json_text(json{{"id", id}, {"type", "batch-cancel"}}));
  }
  file_transfers_single_reset(r);
  r.status = "파일 전송을 취소했습니다.";
  if (!ch) return fail("연결 종료");
  return ch->send_text(kCancelText);
}

std::string batch_format_duration(std::uint64_t done, std::uint64_t total, std::uint64_t base,
                                  Clock::TimePoint start, Clock::TimePoint now) {
  const std::uint64_t transferred = done >= base ? done - base : 0;
  const double elapsed = now > start ? std::chrono::duration<double>(now - start).count() : 0.0;
  const double speed = static_cast<double>(transferred) / std::max(elapsed, 0.1);
  char remain[64];
  if (speed >= 1.0) {
    const double secs = static_cast<double>(total >= done ? total - done : 0) / speed;
    std::snprintf(remain, sizeof remain, "약 %.0f초", secs);
  } else {
    std::snprintf(remain, sizeof remain, "계산 중");
  }
  const std::uint64_t percent = total == 0 ? 100 : static_cast<std::uint64_t>((static_cast<unsigned __int128>(done) * 100) / total);
  char buf[256];
  std::snprintf(buf, sizeof buf, "%llu%% · %.1f/%.1f MiB · %.0f KiB/s · %s", static_cast<unsigned long long>(percent),
                static_cast<double>(done) / 1048576.0, static_cast<double>(total) / 1048576.0, speed / 1024.0, remain);
  return buf;
}

std::string batch_status_text(const FileTransfers& r, Clock::TimePoint now) {
  if (r.prep || r.sender_job || r.receiver_job) return "파일 준비 중 · 목록과 파일 무결성 확인";
  if (const auto* b = r.out_batch.get()) {
    if (b->phase == 0) return "묶음 " + std::to_string(b->items.size()) + "개 · 상대방의 수락 대기";
    std::string line = "송신 " + std::to_string(b->index + 1) + "/" + std::to_string(b->items.size()) + " · ";
    if (b->index < b->items.size()) line += files_display_name(b->items[b->index].path);
    line += " ";
    if (b->progress && b->index < b->items.size())
      line += batch_format_duration(b->progress->counter->load(), b->items[b->index].size, b->progress->base,
                                    b->progress->start, now);
    return line;
  }
  if (const auto* b = r.in_batch.get()) {
    if (b->request) return "받을 묶음 · " + b->request->summary;
    if (!b->folder) return "파일 목록을 받고 있습니다.";
    std::string line = "수신 " + std::to_string(b->index + 1) + "/" + std::to_string(b->items.size()) + " · ";
    if (b->index < b->items.size()) line += files_display_name(b->items[b->index].path);
    line += " ";
    if (b->writer)
      line += batch_format_duration(b->writer->written(), b->writer->size(), b->writer->resume_offset(),
                                    b->writer->start(), now);
    return line;
  }
  if (r.batch_summary) return *r.batch_summary;
  if (r.incoming_offer)
    return "받을 파일  ·  " + files_display_name(r.incoming_offer->name) + "  (" +
           std::to_string(r.incoming_offer->size) + "바이트)";
  if (r.receive)
    return "수신 " + batch_format_duration(r.receive->written(), r.receive->size(), r.receive->resume_offset(),
                                           r.receive->start(), now);
  if (r.outgoing) return files_display_name(last_component(r.outgoing->path)) + "  ·  상대방의 수락 대기";
  if (!r.send_progress) return r.status;
  const std::uint64_t done = r.sent->load();
  if (r.data_task && r.data_task->is_finished() && done < r.send_progress->size) return "파일 전송 중단";
  return "송신 " + batch_format_duration(done, r.send_progress->size, r.send_progress->offset, r.send_progress->start, now);
}

}  // namespace tir
