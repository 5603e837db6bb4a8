#include "console/desktop_pipe.h"

#include <array>
#include <limits>
#include <optional>

#include "base/json.h"
#include "base/secret.h"
#include "platform/system_services.h"

namespace tir {

namespace {

using desktop::Capture;
using desktop::Input;
using desktop::Reply;
using desktop::Request;

constexpr std::string_view kTooLongCondition = "serialised length at most 2048 bytes";
constexpr std::string_view kServiceReplyCondition =
    "width 2 to 1920, height 2 to 1080, generation not 0, pixels at most 1920 × 1080 and either 0 or width × height";
constexpr std::string_view kHostSizeCondition = "generation not 0, width 2 to 1920, height 2 to 1080";
constexpr std::string_view kHostPixelsCondition = "pixels 0 or width × height";
constexpr std::string_view kServiceRunningCondition = "the service is running and has a process id";
constexpr std::string_view kLaunchedWorkerCondition = "the client is the launched worker";

constexpr std::string_view kUnknownKeyText = "JSON 오류: 알 수 없는 키";
constexpr std::string_view kBadOperationText = "JSON 오류: \"operation\" 키의 값이 올바르지 않음";

// A byte buffer overwritten with zeros when it goes away, however the frame ended.
class WipedBytes {
 public:
  explicit WipedBytes(std::size_t n) : bytes_(n, 0) {}
  ~WipedBytes() { wipe(bytes_.data(), bytes_.size()); }
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  std::span<unsigned char> span() noexcept { return bytes_; }
  std::string_view text() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

 private:
  std::vector<unsigned char> bytes_;
};

// The same for a string being built.
struct WipedText {
  std::string text;
  ~WipedText() { wipe(text); }
};

Status only_keys(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (auto k : keys) known = known || it.key() == k;
    if (!known) return fail(std::string(kUnknownKeyText));
  }
  return {};
}

Result<std::uint32_t> get_u32(const nlohmann::json& object, std::string_view key) {
  auto v = get_u64(object, key);
  if (!v) return fail(std::move(v.error()));
  if (*v > std::numeric_limits<std::uint32_t>::max())
    return fail("JSON 오류: \"" + std::string(key) + "\" 키의 값이 범위를 벗어남");
  return static_cast<std::uint32_t>(*v);
}

// Writes one frame (length and body in one piece) from a body already built.
Task<Status> write_frame(LocalPipe& pipe, std::string_view body) {
  if (body.size() > kDesktopFrameLimit) co_return fail(Error::condition_failed(kTooLongCondition));
  WipedBytes frame(4 + body.size());
  auto out = frame.span();
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (8 * i));
  std::copy(body.begin(), body.end(), out.begin() + 4);
  co_return co_await pipe.write_all(out);
}

// Reads one frame and hands its body to `parse`; the body is wiped afterwards in every case.
template <class T, class Parse>
Task<Result<T>> read_frame(LocalPipe& pipe, Parse parse) {
  std::array<unsigned char, 4> head{};
  if (auto ok = co_await pipe.read_exact(head); !ok) co_return fail(std::move(ok.error()));
  const std::uint32_t n = std::uint32_t{head[0]} | std::uint32_t{head[1]} << 8 | std::uint32_t{head[2]} << 16 |
                          std::uint32_t{head[3]} << 24;
  if (n < 1 || n > kDesktopFrameLimit) co_return fail(std::string(kBadDesktopMessageText));
  WipedBytes body(n);
  if (auto ok = co_await pipe.read_exact(body.span()); !ok) co_return fail(std::move(ok.error()));
  co_return parse(body.text());
}

}  // namespace

std::string desktop_request_to_json(const Request& request) {
  if (std::holds_alternative<Capture>(request)) return R"({"operation":"Capture"})";
  const auto& input = std::get<Input>(request);
  WipedText action{to_json_text(input.action)};
  std::string out;
  out.reserve(48 + action.text.size());
  out += R"({"operation":"Input","generation":)";
  out += std::to_string(input.generation);
  out += R"(,"action":)";
  out += action.text;
  out += '}';
  return out;
}

std::string desktop_reply_to_json(const Reply& reply) {
  return R"({"width":)" + std::to_string(reply.width) + R"(,"height":)" + std::to_string(reply.height) +
         R"(,"generation":)" + std::to_string(reply.generation) + R"(,"pixels":)" + std::to_string(reply.pixels) +
         "}";
}

Result<Request> desktop_request_from_json(std::string_view body) {
  auto value = parse_json_strict(body, JsonReadRules{.known_keys = {"operation", "generation", "action"}});
  if (!value) return fail(std::move(value.error()));
  if (auto ok = require_object(*value); !ok) return fail(std::move(ok.error()));
  auto operation = get_string(*value, "operation");
  if (!operation) return fail(std::move(operation.error()));
  if (*operation == "Capture") {
    if (auto ok = only_keys(*value, {"operation"}); !ok) return fail(std::move(ok.error()));
    return Request(Capture{});
  }
  if (*operation != "Input") return fail(std::string(kBadOperationText));
  if (auto ok = only_keys(*value, {"operation", "generation", "action"}); !ok) return fail(std::move(ok.error()));
  auto generation = get_u64(*value, "generation");
  if (!generation) return fail(std::move(generation.error()));
  auto action = value->find("action");
  if (action == value->end()) return fail("JSON 오류: \"action\" 키가 없음");
  return Request(Input{*generation, std::move(*action)});
}

Result<Reply> desktop_reply_from_json(std::string_view body) {
  auto value =
      parse_json_strict(body, JsonReadRules{.known_keys = {"width", "height", "generation", "pixels"}, .max_depth = 1});
  if (!value) return fail(std::move(value.error()));
  if (auto ok = require_object(*value); !ok) return fail(std::move(ok.error()));
  if (auto ok = only_keys(*value, {"width", "height", "generation", "pixels"}); !ok) return fail(std::move(ok.error()));
  Reply reply;
  auto width = get_u32(*value, "width");
  if (!width) return fail(std::move(width.error()));
  auto height = get_u32(*value, "height");
  if (!height) return fail(std::move(height.error()));
  auto generation = get_u64(*value, "generation");
  if (!generation) return fail(std::move(generation.error()));
  auto pixels = get_u32(*value, "pixels");
  if (!pixels) return fail(std::move(pixels.error()));
  return Reply{*width, *height, *generation, *pixels};
}

namespace {

bool size_in_range(const Reply& r) {
  return r.width >= 2 && r.width <= kMaxPictureWidth && r.height >= 2 && r.height <= kMaxPictureHeight;
}

bool pixels_match(const Reply& r) {
  return r.pixels == 0 || std::uint64_t{r.pixels} == std::uint64_t{r.width} * r.height;
}

}  // namespace

Status check_reply_at_service(const Reply& reply) {
  if (!size_in_range(reply) || reply.generation == 0 || reply.pixels > kMaxPictureWidth * kMaxPictureHeight ||
      !pixels_match(reply))
    return fail(Error::condition_failed(kServiceReplyCondition));
  return {};
}

Status check_reply_at_host(const Reply& reply) {
  if (reply.generation == 0 || !size_in_range(reply)) return fail(Error::condition_failed(kHostSizeCondition));
  if (!pixels_match(reply)) return fail(Error::condition_failed(kHostPixelsCondition));
  return {};
}

Task<Status> desktop_write_request(LocalPipe& pipe, const Request& request) {
  WipedText body{desktop_request_to_json(request)};
  co_return co_await write_frame(pipe, body.text);
}

Task<Status> desktop_write_reply(LocalPipe& pipe, const Reply& reply) {
  WipedText body{desktop_reply_to_json(reply)};
  co_return co_await write_frame(pipe, body.text);
}

Task<Result<Request>> desktop_read_request(LocalPipe& pipe) {
  co_return co_await read_frame<Request>(pipe, [](std::string_view body) { return desktop_request_from_json(body); });
}

Task<Result<Reply>> desktop_read_reply(LocalPipe& pipe) {
  co_return co_await read_frame<Reply>(pipe, [](std::string_view body) { return desktop_reply_from_json(body); });
}

Task<Result<ConsoleExchange>> console_exchange(LocalPipe& pipe, Request request) {
  if (auto ok = co_await desktop_write_request(pipe, request); !ok) co_return fail(std::move(ok.error()));
  auto reply = co_await desktop_read_reply(pipe);
  if (!reply) co_return fail(std::move(reply.error()));
  if (auto ok = check_reply_at_host(*reply); !ok) co_return fail(std::move(ok.error()));
  ConsoleExchange out{reply->width, reply->height, reply->generation, {}};
  if (reply->pixels != 0) {
    // The block is the pixels' own little-endian bytes: it is read straight into the vector.
    static_assert(std::endian::native == std::endian::little);
    out.pixels.assign(reply->pixels, 0);
    auto bytes = std::span<unsigned char>(reinterpret_cast<unsigned char*>(out.pixels.data()), out.pixels.size() * 4);
    if (auto ok = co_await pipe.read_exact(bytes); !ok) co_return fail(std::move(ok.error()));
  }
  co_return out;
}

Status verify_pipe_peer_is_service(const LocalPipe& pipe, std::string_view service_name) {
  auto peer = pipe.peer();
  if (!peer) return fail(std::move(peer.error()));
  if (peer->pid <= 0) return fail(std::string(kServiceProcessUnknownText));
  auto service = query_service_process(service_name);
  if (!service) return fail(std::move(service.error()));
  if (!*service || (*service)->pid == 0) return fail(Error::condition_failed(kServiceRunningCondition));
  if (static_cast<std::uint32_t>(peer->pid) != (*service)->pid || peer->uid != (*service)->uid)
    return fail(std::string(kServiceProcessUnknownText));
  return {};
}

Status verify_pipe_peer_is_worker(const LocalPipe& pipe, std::int32_t pid, std::uint32_t uid) {
  auto peer = pipe.peer();
  if (!peer) return fail(std::move(peer.error()));
  if (peer->pid != pid || peer->uid != uid) return fail(Error::condition_failed(kLaunchedWorkerCondition));
  return {};
}

}  // namespace tir
