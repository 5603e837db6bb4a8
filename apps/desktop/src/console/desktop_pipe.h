// The desktop pipe protocol shared by the installed host, the desktop service and its worker:
// the two messages, their compact JSON, the length-prefixed frame, the checks each receiver
// applies to a reply, the host's whole exchange and the peer checks.
//
// A frame is a 4-byte little-endian length (1 to 2048) followed by that many bytes of compact
// JSON holding one `Request` or one `Reply`. A reply that announces pixels is followed on the
// same pipe by exactly pixels × 4 bytes (blue, green, red, one byte without colour; rows from
// the top). Every buffer that held a frame body is overwritten with zeros before it is released,
// also when the read or write was abandoned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/task.h"
#include "platform/local_pipe.h"

namespace tir {

inline constexpr std::size_t kDesktopFrameLimit = 2048;
inline constexpr std::uint32_t kMaxPictureWidth = 1920;
inline constexpr std::uint32_t kMaxPictureHeight = 1080;
inline constexpr std::string_view kBadDesktopMessageText = "잘못된 화면 서비스 메시지입니다.";
// A wait on the pipe that ran out of time.
inline constexpr std::string_view kPipeTimeoutText = "deadline elapsed";
inline constexpr std::string_view kServiceProcessUnknownText = "화면 서비스 프로세스를 확인할 수 없습니다.";
inline constexpr std::string_view kDesktopServiceUnitName = "TirnaveloDesktop";
inline constexpr std::string_view kHostServiceUnitName = "TirnaveloHost";

namespace desktop {

// {"operation":"Capture"}: the current picture of the console's primary monitor.
struct Capture {
  friend bool operator==(const Capture&, const Capture&) = default;
};
// {"operation":"Input","generation":G,"action":A}: one input action aimed at screen generation G.
struct Input {
  std::uint64_t generation = 0;
  nlohmann::json action;
  friend bool operator==(const Input&, const Input&) = default;
};
using Request = std::variant<Capture, Input>;

// {"width":W,"height":H,"generation":G,"pixels":P}
struct Reply {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t generation = 0;
  std::uint32_t pixels = 0;
  friend bool operator==(const Reply&, const Reply&) = default;
};

}  // namespace desktop

// Compact JSON in the protocol's key order.
std::string desktop_request_to_json(const desktop::Request& request);
std::string desktop_reply_to_json(const desktop::Reply& reply);
// Strict readers: one JSON value, keys in any order, none unknown, repeated or missing, values
// of the right type and range; `Capture` has no other key. Errors are the JSON reader's texts
// (never quoting the input).
Result<desktop::Request> desktop_request_from_json(std::string_view body);
Result<desktop::Reply> desktop_reply_from_json(std::string_view body);

// The service's rules for a worker's reply: width 2 to 1920, height 2 to 1080, generation not 0,
// pixels at most 1920 × 1080 and either 0 or width × height.
Status check_reply_at_service(const desktop::Reply& reply);
// The host's rules for the service's reply: first generation and size, then the pixel count.
Status check_reply_at_host(const desktop::Reply& reply);

// Frame writers: a message longer than 2048 bytes is refused before anything is written.
Task<Status> desktop_write_request(LocalPipe& pipe, const desktop::Request& request);
Task<Status> desktop_write_reply(LocalPipe& pipe, const desktop::Reply& reply);
// Frame readers: a length outside 1 to 2048 is refused before anything is allocated; a pipe that
// ends inside the frame (or before its length) gives "early eof".
Task<Result<desktop::Request>> desktop_read_request(LocalPipe& pipe);
Task<Result<desktop::Reply>> desktop_read_reply(LocalPipe& pipe);

// The host's result of one exchange: the reply's fields and its pixels (empty for 0 pixels).
struct ConsoleExchange {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t generation = 0;
  std::vector<std::uint32_t> pixels;
};
// `console_exchange`: writes the request, reads and checks the reply, reads its pixel block.
Task<Result<ConsoleExchange>> console_exchange(LocalPipe& pipe, desktop::Request request);

// The process at the other end is the named service's running main process: same pid and the
// same effective user. A pid of 0 or another process: "화면 서비스 프로세스를 확인할 수
// 없습니다."; a service that is not running or has no main process: the invariant error.
Status verify_pipe_peer_is_service(const LocalPipe& pipe, std::string_view service_name);
// The client of a per-worker pipe is the launched worker: its pid and the session's user.
Status verify_pipe_peer_is_worker(const LocalPipe& pipe, std::int32_t pid, std::uint32_t uid);

}  // namespace tir
