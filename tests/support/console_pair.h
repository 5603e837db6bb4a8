// A customer and an agent in the console modes as two processes with the stand-in server and a
// signed-in agent account: the customer ("fixture" or "host") prints its code, the agent joins
// with it, and the customer's decision lets it in. ICE stays on 127.0.0.1. Each side gets its own
// profile folders (in a temporary folder of the pair) and whatever else its environment needs (a display, a record file).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/processes.h"

namespace tir::testing {

class ConsolePair {
 public:
  using Env = std::map<std::string, std::string>;

  // `server_args`: more arguments of the server's "serve".
  explicit ConsolePair(const std::vector<std::string>& server_args = {}) {
    server_ = std::make_unique<test::AgentServer>(dir_, server_args);
    std::filesystem::create_directories(dir_ / "agent");
    std::filesystem::create_directories(dir_ / "customer");
    server_->sign_in(dir_ / "agent");
  }

  Env env(const std::string& profile, const Env& extra = {}) const {
    Env e{{"TIR_SERVER", server_->url()},
          {"TIR_ICE_LOOPBACK_ONLY", "1"},
          {"TIR_PROFILE_DIR", dir_ / profile},
          {"XDG_CONFIG_HOME", dir_ / (profile + "-config")},
          {"XDG_DATA_HOME", dir_ / (profile + "-data")}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // Starts the customer in `mode` and waits for its "SESSION <code> <id>" line; the line, or none
  // when the customer did not open its session.
  std::optional<std::string> open_customer(const std::string& mode, const Env& extra = {}) {
    customer_ = std::make_unique<test::Child>(program(), std::vector<std::string>{mode}, env("customer", extra));
    auto session = customer_->out.wait_prefix("SESSION ");
    if (session) {
      code_ = word(*session, 1);
      customer_id_ = word(*session, 2);
    }
    return session;
  }

  // Starts the agent with the customer's code and waits until the customer sees its
  // "REQUEST <id> <name>" line; the line, or none when no request came.
  std::optional<std::string> open_agent(const Env& extra = {}) {
    agent_ = std::make_unique<test::Child>(program(), std::vector<std::string>{"join", code_}, env("agent", extra));
    auto request = customer_->out.wait_prefix("REQUEST ");
    if (request) agent_id_ = word(*request, 1);
    return request;
  }

  // As open_customer, throwing when the session does not open.
  void start_customer(const std::string& mode, const Env& extra = {}) {
    if (!open_customer(mode, extra)) throw std::runtime_error("the customer did not open its session: " + customer_->err.text());
  }

  // As open_agent, throwing when no request comes; returns the agent's id.
  std::string start_agent(const Env& extra = {}) {
    if (!open_agent(extra)) throw std::runtime_error("no join request: " + customer_->err.text() + agent_->err.text());
    return agent_id_;
  }

  // Both sides print READY once the link is up.
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return customer_->out.wait_for([&](const std::string& l) { return l.rfind("READY " + agent_id_, 0) == 0; }, limit) &&
           agent_->out.wait_for([&](const std::string& l) { return l.rfind("READY " + customer_id_, 0) == 0; }, limit);
  }

  // A fixture customer approves the agent from its standard input.
  bool approve() {
    customer_->send_line("approve " + agent_id_);
    return wait_ready();
  }

  // Gives the agent control, repeating the command while its control channel is still opening.
  bool grant() {
    const std::size_t before = customer_->out.count_prefix("GRANTED " + agent_id_);
    for (int i = 0; i < 40; ++i) {
      customer_->send_line("control " + agent_id_);
      if (customer_->out.wait_count("GRANTED " + agent_id_, before + 1, std::chrono::seconds(1))) return true;
    }
    return false;
  }

  // Ends the agent's session with "exit"; its exit status.
  std::optional<int> end_agent() {
    agent_->send_line("exit");
    return agent_->wait_exit(std::chrono::seconds(30));
  }

  const TempDir& dir() const { return dir_; }
  const test::AgentServer& server() const { return *server_; }
  test::Child& customer() { return *customer_; }
  test::Child& agent() { return *agent_; }
  const std::string& code() const { return code_; }
  const std::string& agent_id() const { return agent_id_; }
  const std::string& customer_id() const { return customer_id_; }
  std::string diagnostics() const {
    std::string t;
    if (customer_) t += "customer out:\n" + customer_->out.text() + "customer err:\n" + customer_->err.text();
    if (agent_) t += "agent out:\n" + agent_->out.text() + "agent err:\n" + agent_->err.text();
    return t;
  }

  // A file in the pair's own folder.
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }

  static std::string program() { return test::bin("apps/desktop/tirnavelo"); }

  // The `index`th space-separated word of a line.
  static std::string word(const std::string& line, std::size_t index) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < index; ++i) {
      pos = line.find(' ', pos);
      if (pos == std::string::npos) return {};
      ++pos;
    }
    return line.substr(pos, line.find(' ', pos) - pos);
  }

 protected:
  // Open to fixtures built on the pair, which start, replace and read the processes themselves.
  TempDir dir_;
  std::unique_ptr<test::AgentServer> server_;
  std::unique_ptr<test::Child> customer_;
  std::unique_ptr<test::Child> agent_;
  std::string code_;
  std::string customer_id_;
  std::string agent_id_;
};

}  // namespace tir::testing
