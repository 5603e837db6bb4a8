#include "base/error.h"

namespace tir {

Error Error::network_lost() { return Error(std::string(kNetworkLostText), ErrorKind::NetworkLost); }

Error Error::operator_unavailable() {
  return Error(std::string(kOperatorUnavailableText), ErrorKind::OperatorUnavailable);
}

Error Error::condition_failed(std::string_view condition) {
  std::string t = "Condition failed: `";
  t.append(condition);
  t.push_back('`');
  return Error(std::move(t));
}

Error&& Error::with_cause(const Error& cause) && {
  add_cause(cause);
  return std::move(*this);
}

Error&& Error::with_cause(std::string cause) && {
  causes_.push_back(std::move(cause));
  return std::move(*this);
}

Error& Error::add_cause(const Error& cause) & {
  causes_.push_back(cause.text_);
  causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
  return *this;
}

std::string_view Error::kind_name() const noexcept {
  switch (kind_) {
    case ErrorKind::NetworkLost: return "NetworkLost";
    case ErrorKind::OperatorUnavailable: return "OperatorUnavailable";
    case ErrorKind::PeerRefused: return "PeerRefused";
    case ErrorKind::Other: break;
  }
  return {};
}

std::string Error::full_text() const {
  std::string out = text_;
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

}  // namespace tir
