// The stand-in server's message handling: the signaling hub driven by a script of connections,
// received text frames, closings and time, as the server's I/O thread drives it.
//
// One step a line:
//   host QUERY | hostc QUERY | boot QUERY    a host connects (/v1/host without or with a PC
//                                            credential, /v1/boot-host with one)
//   join N SUFFIX                            an agent joins host N by its access code
//   joinpc N SUFFIX                          an agent joins host N by its PC ID
//   raw TARGET                               an agent's request to any target
//   N TEXT                                   peer N sends a text frame; "$k" becomes peer k's id
//   close N                                  peer N's connection ends
//   drain N | flush | tick MS                peer N's queue is written out; closed connections
//                                            end; the clock moves on by MS x 100 ms and the
//                                            expiries run
// (The test controls are left out: they exist to send what the hub otherwise never would.)
// Every frame the hub sends must be a JSON object within the receiver's message limit, sent
// before the connection was closed, into a queue that stays within its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "base/crypto.h"
#include "base/hex.h"
#include "base/json.h"
#include "server/auth.h"
#include "server/clock.h"
#include "server/hub.h"

namespace {

using namespace tir::server;


class FakeLink final : public Link {
 public:
  explicit FakeLink(std::size_t limit) : limit_(limit) {}
  void send(std::string text) override {
    // Nothing goes out once the hub has closed or dropped the connection, and no queue grows
    // past the relay bound and the notice reserve.
    FUZZ_CHECK(!closed);
    FUZZ_CHECK(queued_ < HubConfig{}.send_queue + kNoticeReserve);
    FUZZ_CHECK(text.size() <= limit_);
    auto v = tir::parse_json_strict(text, {.max_depth = tir::kJsonDepthCeiling});
    FUZZ_CHECK(v.has_value() && v->is_object());
    if (auto t = v->find("type"); t != v->end() && *t == "joined" && v->contains("code") && (*v)["code"].is_string())
      code = (*v)["code"].get<std::string>();
    ++queued_;
  }
  std::size_t queued() const override { return queued_; }
  void close(std::uint16_t, std::string) override { closed = true; }
  void drop() override { dropped = closed = true; }
  void set_reading(bool) override {}
  void set_writing(bool) override {}
  void drain() { queued_ = 0; }

  bool closed = false;
  bool dropped = false;
  std::string code;

 private:
  std::size_t limit_;
  std::size_t queued_ = 0;
};

struct Conn {
  std::string id;
  std::string credential;  // a host's PC credential
  std::size_t limit = 0;
  std::shared_ptr<FakeLink> link;
  bool gone = false;
};

std::size_t number(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > 1'000'000) break;
  }
  return n;
}

class Harness {
 public:
  Harness() : hub_(clock_, tokens_, HubConfig{}) {
    auto t = tokens_.issue({.email = "agent@example.com", .name = "김상담", .expires_unix_ms = clock_.unix_ms() + 3'600'000});
    FUZZ_CHECK(t.has_value());
    token_ = std::string(t->view());
  }

  void step(std::string_view line) {
    const auto sp = line.find(' ');
    const std::string_view op = line.substr(0, sp);
    const std::string_view arg = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    if (op == "host") {
      connect("/v1/host" + std::string(arg), {});
    } else if (op == "hostc" || op == "boot") {
      const std::string cred = credential();
      connect((op == "boot" ? "/v1/boot-host" : "/v1/host") + std::string(arg), cred);
    } else if (op == "join" || op == "joinpc") {
      const auto sp2 = arg.find(' ');
      Conn* host = conn(arg.substr(0, sp2));
      if (!host) return;
      std::string what = op == "join" ? host->link->code : pc_id(host->credential);
      connect("/v1/join/" + what + std::string(sp2 == std::string_view::npos ? "" : arg.substr(sp2 + 1)), token_);
    } else if (op == "raw") {
      connect(std::string(arg), token_);
    } else if (op == "close") {
      if (Conn* c = conn(arg); c && !c->gone) {
        c->gone = true;
        hub_.on_closed(c->id);
      }
    } else if (op == "drain") {
      if (Conn* c = conn(arg)) c->link->drain();
    } else if (op == "flush") {
      for (auto& c : conns_) {
        if (!c.gone && c.link->closed) {
          c.gone = true;
          hub_.on_closed(c.id);
        }
      }
    } else if (op == "tick") {
      clock_.advance_ms(static_cast<std::int64_t>(number(arg)) * 100);
      hub_.sweep();
    } else if (Conn* c = conn(op)) {
      if (c->gone) return;
      const std::string text = substitute(arg);
      // The WebSocket layer refuses a longer message before the hub sees it.
      if (text.size() > c->limit) return;
      hub_.on_text(c->id, text);
    }
  }

  void finish() {
    for (auto& c : conns_) {
      if (!c.gone) hub_.on_closed(c.id);
      c.gone = true;
    }
    FUZZ_CHECK(hub_.peer_count() == 0);
  }

 private:
  void connect(const std::string& target, const std::string& credential) {
    if (conns_.size() >= 64) return;
    UpgradeRequest r;
    r.target = target;
    if (!credential.empty()) r.authorization = "Bearer " + credential;
    auto a = hub_.admit(r);
    if (a.status != 101) return;
    Conn c{a.peer_id, target.starts_with("/v1/join/") ? std::string() : credential, a.message_limit,
           std::make_shared<FakeLink>(a.message_limit)};
    hub_.attach(c.id, c.link);
    conns_.push_back(std::move(c));
  }

  std::string credential() {
    ++hosts_;
    return std::string(64, "0123456789abcdef"[hosts_ % 4]);
  }

  static std::string pc_id(const std::string& credential) {
    if (credential.empty()) return "D-";
    return pc_id_for_credential(credential);
  }

  Conn* conn(std::string_view index) {
    if (index.empty() || index[0] < '0' || index[0] > '9') return nullptr;
    const std::size_t n = number(index);
    return n < conns_.size() ? &conns_[n] : nullptr;
  }

  std::string substitute(std::string_view text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
        const std::size_t n = static_cast<std::size_t>(text[i + 1] - '0');
        out += n < conns_.size() ? conns_[n].id : std::string();
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  ManualClock clock_{1'700'000'000'000};
  TokenStore tokens_;
  Hub hub_;
  std::string token_;
  std::vector<Conn> conns_;
  int hosts_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness h;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  int steps = 0;
  while (!rest.empty() && steps++ < 256) {
    const auto nl = rest.find('\n');
    h.step(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  h.finish();
  return 0;
}
