// The program's general error value: a sentence for the user plus a chain of causes,
// and the two kinds that callers recognise without looking at the text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tir {

enum class ErrorKind {
  Other,
  NetworkLost,          // the signaling connection was lost; the window reconnects
  OperatorUnavailable,  // the server refused the agent's sign-in
  PeerRefused,          // the customer PC refused this agent ("rejected", "auth-failed")
};

class Error {
 public:
  explicit Error(std::string text, ErrorKind kind = ErrorKind::Other)
      : text_(std::move(text)), kind_(kind) {}

  // The session's "connection lost" value.
  static Error network_lost();
  // The agent's sign-in was refused or has expired.
  static Error operator_unavailable();
  // A broken invariant: "Condition failed: `<condition>`".
  static Error condition_failed(std::string_view condition);

  // Appends an underlying cause (its own causes follow it).
  Error&& with_cause(const Error& cause) &&;
  Error&& with_cause(std::string cause) &&;
  Error& add_cause(const Error& cause) &;

  const std::string& text() const noexcept { return text_; }
  const std::vector<std::string>& causes() const noexcept { return causes_; }
  ErrorKind kind() const noexcept { return kind_; }
  bool is(ErrorKind k) const noexcept { return kind_ == k; }
  // Diagnostic name of the kind ("NetworkLost", "OperatorUnavailable") or empty.
  std::string_view kind_name() const noexcept;

  // The error followed by each of its causes, separated by ": ".
  std::string full_text() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
  std::vector<std::string> causes_;
  ErrorKind kind_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// `return fail("...");` from a function returning Result<T> or Status.
inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

inline constexpr std::string_view kNetworkLostText = "연결 서버와의 통신이 끊겼습니다.";
inline constexpr std::string_view kOperatorUnavailableText =
    "상담원 인증이 만료되었거나 이용이 중지되었습니다. 계정을 확인한 뒤 다시 연결하세요.";

}  // namespace tir

// Checks an invariant; on failure returns Error::condition_failed naming the condition.
#define TIR_ENSURE(cond)                                              \
  do {                                                                \
    if (!(cond)) return ::tir::fail(::tir::Error::condition_failed(#cond)); \
  } while (0)
