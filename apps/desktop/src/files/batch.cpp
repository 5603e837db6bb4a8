#include "files/batch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>

#include "base/hex.h"
#include "base/json.h"
#include "base/message.h"
#include "files/transfers.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace tir {

namespace {

using nlohmann::json;

inline constexpr std::string_view kCancelledSummary = "묶음 전송이 거절되거나 취소되었습니다.";
inline constexpr std::string_view kJobEndedText = "파일 준비 작업이 종료됐습니다.";

// The message's id when it is 32 hexadecimal digits of either case (kept as received).
std::optional<std::string> batch_id(const json& msg) {
  const std::string* s = msg_string(msg, "id");
  if (!s || !is_hex(*s, 32)) return std::nullopt;
  return *s;
}

Status send_json(const std::shared_ptr<FileChannel>& ch, const json& message) {
  if (!ch) return fail("연결 종료");
  return ch->send_text(to_json_text(message));
}

std::string summary_text(std::size_t items, std::size_t failed) {
  return "묶음 완료 · 성공 " + std::to_string(items - failed) + "개 · 실패 " + std::to_string(failed) + "개";
}

Job<HashedItem> spawn_hash_job(FilesContext& ctx, const SourceEntry& item) {
  return start_job<HashedItem>(ctx, [item](const std::atomic<bool>& cancel) { return files_job_hash_batch_item(item, cancel); });
}

Task<Status> batch_data_task(FilesContext ctx, StreamInput in, std::string failure, std::shared_ptr<GatedChannel> gate) {
  Status s = co_await files_stream_file_data(std::move(in));
  // A task stopped by its batch says nothing more.
  if (!s && gate->is_open()) {
    if (ctx.err) ctx.err("파일 전송 실패: " + s.error().text());
    (void)gate->send_text(failure);
  }
  co_return s;
}

Status batch_next_item(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch) {
  auto& b = *r.out_batch;
  // 1. Complete.
  if (b.index >= b.items.size()) {
    const auto done = std::move(r.out_batch);
    const std::size_t n = done->items.size();
    const std::size_t f = done->failed.size();
    r.last_failed = std::move(done->failed);
    r.batch_summary = summary_text(n, f);
    if (ctx.out) ctx.out("BATCH SENT " + std::to_string(n) + " " + std::to_string(f));
    return {};
  }
  // 2.
  b.open_file.reset();
  b.progress.reset();
  b.phase = 1;
  const auto& item = b.items[b.index];
  // 3. A folder is offered bare.
  if (item.directory) return send_json(ch, json{{"i", b.index}, {"id", b.id}, {"type", "batch-item"}});
  // 4. A file is hashed first (or was, as the prefetch).
  if (b.prefetch) {
    r.sender_job.emplace(std::move(*b.prefetch));
    b.prefetch.reset();
  } else {
    r.sender_job.emplace(spawn_hash_job(ctx, item));
  }
  return batch_handle_prepared_item(ctx, r, ch);
}

// The current incoming item failed: the line on standard error, then its result.
Status item_failed(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch, const std::string& text) {
  const auto& b = *r.in_batch;
  if (ctx.err) ctx.err("묶음 항목 실패 · " + files_display_name(b.items[b.index].path) + " · " + text);
  return batch_send_result(ctx, r, ch, false);
}

Status handle_list(FilesContext& ctx, std::string_view peer, const json& msg, const std::string& id, FileTransfers& r,
                   const std::shared_ptr<FileChannel>& ch) {
  // 1. Refusal.
  if (r.out_batch || (r.in_batch && (r.in_batch->id != id || r.in_batch->request || r.in_batch->folder)))
    return batch_send_cancel(ch, msg);
  // 2.
  if (!r.in_batch) {
    r.in_batch = std::make_unique<IncomingBatch>();
    r.in_batch->id = id;
  }
  auto& b = *r.in_batch;
  // 3.
  auto array = get_array(msg, "items");
  if (!array) return std::unexpected(std::move(array.error()));
  std::vector<Entry> page;
  for (const auto& v : **array) {
    if (auto o = require_object(v); !o) return o;
    auto path = get_string(v, "path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto size = get_u64(v, "size");
    if (!size) return std::unexpected(std::move(size.error()));
    auto directory = get_bool(v, "directory");
    if (!directory) return std::unexpected(std::move(directory.error()));
    page.push_back(Entry{std::move(*path), *size, *directory});
  }
  // 4.
  const auto start = msg_u64(msg, "start");
  if (!start || *start != b.items.size() || page.empty() || b.items.size() + page.size() > kMaxListItems)
    return fail("파일 목록 순서 또는 개수 오류");
  // 5.
  for (const auto& e : page) b.path_bytes += e.path.size();
  if (b.path_bytes > kMaxListPathBytes) return fail("파일 목록이 너무 큽니다.");
  // 6.
  for (auto& e : page) b.items.push_back(std::move(e));
  // 7.
  if (!msg_true(msg, "last")) return {};
  if (auto v = batch_check_manifest(b.items); !v) return v;
  std::uint64_t total = 0;
  std::string listing;
  std::vector<std::string> lines;
  for (const auto& e : b.items) {
    total += e.size;
    const std::string name = files_display_name(e.path);
    lines.push_back(e.directory ? name + "/   [빈 폴더]" : name + "   (" + std::to_string(e.size) + "바이트)");
    if (!listing.empty()) listing += "\r\n";
    listing += lines.back();
  }
  auto request = std::make_shared<BatchOffer>();
  request->summary = std::to_string(b.items.size()) + "개 항목 · 총 " + std::to_string(total) + "바이트";
  request->listing = std::move(listing);
  if (ctx.out) {
    ctx.out("BATCH " + std::string(peer) + " " + std::to_string(b.items.size()) + " " + std::to_string(total));
    for (const auto& l : lines) ctx.out(l);
  }
  b.request = std::move(request);
  return {};
}

Status sender_side(FilesContext& ctx, std::string_view type, const json& msg, std::optional<std::uint64_t> i,
                   FileTransfers& r, const std::shared_ptr<FileChannel>& ch) {
  auto& b = *r.out_batch;
  if (type == "batch-accept") {
    if (b.phase != 0) return {};
    return batch_next_item(ctx, r, ch);
  }
  if (type == "batch-go") {
    if (b.phase != 1 || !i || *i != b.index || b.index >= b.items.size()) return {};
    const auto& item = b.items[b.index];
    const auto offset = msg_u64(msg, "offset");
    if (!offset || *offset > item.size) return fail("이어받기 위치 오류");
    auto file = std::move(b.open_file);
    b.open_file.reset();
    if (!file) return fail("승인한 파일의 데이터를 열 수 없습니다.");
    b.phase = 2;
    b.progress = BatchProgress{std::make_shared<std::atomic<std::uint64_t>>(*offset), *offset, ctx.clock->now()};
    auto gate = std::make_shared<GatedChannel>(ch);
    StreamInput in;
    in.file = std::move(file);
    in.size = item.size;
    in.offset = *offset;
    in.sent = b.progress->counter;
    in.interactive = r.interactive_until;
    in.paused = r.paused;
    in.media = r.media_until;
    in.channel = gate;
    in.closing = to_json_text(json{{"i", b.index}, {"id", b.id}, {"type", "batch-finish"}});
    in.clock = ctx.clock;
    in.pool = ctx.pool;
    std::string failure = to_json_text(json{{"i", b.index}, {"id", b.id}, {"type", "batch-error"}});
    auto handle = spawn(make_task_strand(ctx.executor), batch_data_task(ctx, std::move(in), std::move(failure), gate));
    b.data_task = handle.abort_handle();
    b.data_channel = std::move(gate);
    return {};
  }
  if (type == "batch-result") {
    if (b.phase == 0 || !i || *i != b.index || b.index >= b.items.size()) return {};
    if (!msg_true(msg, "ok")) b.failed.push_back(b.items[b.index]);
    // The item's data task sends nothing more from here on.
    b.stop_data_task();
    b.data_task.reset();
    b.data_channel.reset();
    ++b.index;
    return batch_next_item(ctx, r, ch);
  }
  if (type == "batch-cancel") batch_cancelled(ctx, r);
  return {};
}

Status receiver_side(FilesContext& ctx, std::string_view type, const json& msg, std::optional<std::uint64_t> i,
                     FileTransfers& r, const std::shared_ptr<FileChannel>& ch) {
  auto& b = *r.in_batch;
  if (type == "batch-cancel") {
    batch_cancelled(ctx, r);
    return {};
  }
  if (!b.folder || !i || *i != b.index || b.index >= b.items.size()) return {};
  if (type == "batch-item") {
    if (b.writer) return {};
    std::optional<std::string> hash;
    if (const std::string* h = msg_string(msg, "hash")) {
      std::string lower = parse_sha256_lower(*h);
      if (!lower.empty()) hash = std::move(lower);
    }
    Clock* clock = ctx.clock;
    r.receiver_job.emplace(start_job<ReceiverItem>(
        ctx, [folder = b.folder_fd, entry = b.items[b.index], hash, clock](const std::atomic<bool>& cancel) -> Result<ReceiverItem> {
          auto p = files_job_prepare_receive_item(folder->get(), entry, hash, cancel, clock->now());
          if (!p) return std::unexpected(std::move(p.error()));
          if (auto* w = std::get_if<ReceiveWriter>(&*p)) return ReceiverItem(std::move(*w));
          return ReceiverItem(FolderDone{});
        }));
    return {};
  }
  if (type == "batch-finish") {
    if (!b.writer) return {};
    auto writer = std::make_shared<ReceiveWriter>(std::move(*b.writer));
    b.writer.reset();
    if (b.write_error) {
      // Released the ordinary way: received data stays for a resume where it may.
      writer.reset();
      return item_failed(ctx, r, ch, *b.write_error);
    }
    // Checks, flush and rename run on the blocking pool; the file step reports the result.
    r.receiver_job.emplace(start_job<ReceiverItem>(ctx, [writer](const std::atomic<bool>&) -> Result<ReceiverItem> {
      return ReceiverItem(ItemFinished{writer->finish()});
    }));
    return {};
  }
  if (type == "batch-error") return item_failed(ctx, r, ch, "원본을 읽을 수 없습니다.");
  return {};
}

}  // namespace

void GatedChannel::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
}

bool GatedChannel::is_open() const {
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
  }
  return ch_->is_open();
}

Status GatedChannel::send_text(std::string_view text) {
  std::lock_guard lk(mu_);
  if (closed_) return fail("보내기 취소");
  return ch_->send_text(text);
}

Status GatedChannel::send_binary(ByteView data) {
  std::lock_guard lk(mu_);
  if (closed_) return fail("보내기 취소");
  return ch_->send_binary(data);
}

void OutgoingBatch::stop_data_task() {
  if (data_channel) data_channel->close();
  if (data_task) data_task->abort();
}

Status batch_send_list(FilesContext& /*ctx*/, FileTransfers& r, const std::shared_ptr<FileChannel>& ch,
                       std::vector<SourceEntry> items, std::optional<nlohmann::json> clipboard) {
  // 1.
  std::array<unsigned char, 16> rnd{};
  if (!system_random_fill(rnd)) return fail("전송 ID를 만들 수 없습니다.");
  const std::string id = to_hex(ByteView(rnd.data(), rnd.size()));
  // 2, 3.
  for (std::size_t start = 0; start < items.size(); start += kBatchPageItems) {
    const std::size_t n = std::min(kBatchPageItems, items.size() - start);
    json list = json::array();
    for (std::size_t k = start; k < start + n; ++k)
      list.push_back(json{{"directory", items[k].directory}, {"path", items[k].path}, {"size", items[k].size}});
    json page = {{"id", id}, {"items", std::move(list)}, {"last", start + n == items.size()}, {"start", start},
                 {"type", "batch-list"}};
    if (start == 0 && clipboard) page["clipboard"] = *clipboard;
    if (auto s = send_json(ch, page); !s) {
      (void)send_json(ch, json{{"id", id}, {"type", "batch-cancel"}});
      return s;
    }
  }
  // 4.
  r.last_failed.clear();
  r.batch_summary.reset();
  r.out_batch.reset();
  r.out_batch = std::make_unique<OutgoingBatch>();
  r.out_batch->id = id;
  r.out_batch->items = std::move(items);
  return {};
}

Status batch_send_cancel(const std::shared_ptr<FileChannel>& ch, const nlohmann::json& msg) {
  const std::string* id = msg_string(msg, "id");
  if (!id || id->size() != 32) return {};
  return send_json(ch, json{{"id", *id}, {"type", "batch-cancel"}});
}

Status batch_handle_message(FilesContext& ctx, std::string_view peer, std::string_view type, const nlohmann::json& msg,
                            FileTransfers& r, const std::shared_ptr<FileChannel>& ch) {
  // 1.
  const auto id = batch_id(msg);
  if (!id) return {};
  // 2.
  if (type == "batch-list") return handle_list(ctx, peer, msg, *id, r, ch);
  // 3. While an item job runs only a cancel is heeded.
  if ((r.sender_job || r.receiver_job) && type != "batch-cancel") return {};
  // 4.
  const auto i = msg_u64(msg, "i");
  // 5, 6.
  if (r.out_batch && r.out_batch->id == *id) return sender_side(ctx, type, msg, i, r, ch);
  if (r.in_batch && r.in_batch->id == *id) return receiver_side(ctx, type, msg, i, r, ch);
  return {};
}

Status batch_handle_prepared_item(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch) {
  // The sending side's hashing job.
  if (r.sender_job && r.sender_job->done()) {
    auto result = r.sender_job->take();
    r.sender_job.reset();
    if (!result) return fail(std::string(kJobEndedText));
    if (!r.out_batch) return fail("보내기 취소");
    auto& b = *r.out_batch;
    const std::size_t next = b.index + 1;
    if (next < b.items.size() && !b.items[next].directory && b.items[next].size <= kPrefetchMaxBytes)
      b.prefetch.emplace(spawn_hash_job(ctx, b.items[next]));
    Status sent;
    if (*result) {
      b.open_file = std::move((*result)->file);
      sent = send_json(ch, json{{"hash", (*result)->sha256}, {"i", b.index}, {"id", b.id}, {"type", "batch-item"}});
    } else {
      // The receiver reports the item as failed; the job's error stays here.
      sent = send_json(ch, json{{"i", b.index}, {"id", b.id}, {"type", "batch-error"}});
    }
    if (!sent) return sent;
  }
  // The receiving side's preparation (or finishing) job.
  if (r.receiver_job && r.receiver_job->done()) {
    auto result = r.receiver_job->take();
    r.receiver_job.reset();
    if (!result) return fail(std::string(kJobEndedText));
    if (!*result) {
      if (!r.in_batch) return {};
      return batch_send_result(ctx, r, ch, false);
    }
    auto& item = **result;
    if (auto* w = std::get_if<ReceiveWriter>(&item)) {
      if (!r.in_batch) return fail("받기 취소");
      auto& b = *r.in_batch;
      b.writer.reset();
      b.writer.emplace(std::move(*w));
      return send_json(ch, json{{"i", b.index}, {"id", b.id}, {"offset", b.writer->resume_offset()}, {"type", "batch-go"}});
    }
    if (!r.in_batch) return {};
    if (auto* f = std::get_if<ItemFinished>(&item); f && !f->status) return item_failed(ctx, r, ch, f->status.error().text());
    return batch_send_result(ctx, r, ch, true);
  }
  return {};
}

void batch_cancelled(FilesContext& ctx, FileTransfers& r) {
  // 1.
  r.receiver_job.reset();
  r.sender_job.reset();
  // 2. The current item's data is not kept for a resume.
  if (r.in_batch) {
    if (r.in_batch->writer) r.in_batch->writer->forget_partial();
    r.in_batch.reset();
  }
  // 3.
  r.out_batch.reset();
  // 4.
  r.batch_summary = std::string(kCancelledSummary);
  if (ctx.out) ctx.out("BATCH CANCELED");
}

Status batch_send_accept(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch,
                         const std::string& folder, const std::shared_ptr<const BatchOffer>& seen) {
  (void)ctx;
  // 1, 2.
  if (!r.in_batch) return fail("묶음 요청이 종료되었습니다.");
  auto& b = *r.in_batch;
  if (!b.request || (seen && seen != b.request)) return fail("묶음 요청이 변경되었습니다. 목록을 다시 확인하세요.");
  // 3. The folder is opened once, without following a link, and held while items arrive.
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ELOOP || errno == ENOTDIR) return fail("일반 저장 폴더를 선택하세요.");
    return std::unexpected(last_os_error());
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail("일반 저장 폴더를 선택하세요.");
  // 4.
  if (auto s = send_json(ch, json{{"id", b.id}, {"type", "batch-accept"}}); !s) return s;
  // 5.
  b.folder = path;
  b.folder_fd = std::make_shared<UniqueFd>(std::move(fd));
  b.request.reset();
  return {};
}

Status batch_send_result(FilesContext& ctx, FileTransfers& r, const std::shared_ptr<FileChannel>& ch, bool ok) {
  if (!r.in_batch) return {};
  auto& b = *r.in_batch;
  // 1.
  if (auto s = send_json(ch, json{{"i", b.index}, {"id", b.id}, {"ok", ok}, {"type", "batch-result"}}); !s) return s;
  // 2.
  if (!ok) ++b.failed;
  b.writer.reset();
  b.write_error.reset();
  ++b.index;
  // 3.
  if (b.index >= b.items.size()) {
    const std::size_t n = b.items.size();
    const std::size_t f = b.failed;
    r.batch_summary = summary_text(n, f);
    if (ctx.out) ctx.out("BATCH RECEIVED " + std::to_string(n) + " " + std::to_string(f));
    r.in_batch.reset();
  }
  return {};
}

void batch_write_chunk(FileTransfers& r, std::span<const unsigned char> data) {
  auto& b = *r.in_batch;
  if (!b.writer || b.write_error) return;
  if (auto s = b.writer->write_chunk(data); !s) b.write_error = s.error().text();
}

bool batch_jobs_done(const FileTransfers& r) {
  return (r.sender_job && r.sender_job->done()) || (r.receiver_job && r.receiver_job->done());
}

}  // namespace tir
