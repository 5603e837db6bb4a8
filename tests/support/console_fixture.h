// A test fixture on a console pair: the pair's processes, ids and folder under the fixture's own
// names, and the common start of a session (request, approval, READY on both sides) checked step
// by step.
#pragma once

#include <gtest/gtest.h>

#include "support/console_pair.h"

namespace tir::testing {

class ConsoleFixture : public ::testing::Test, protected ConsolePair {
 protected:
  // The `index`th word of a line, empty without a line.
  static std::string arg(const std::optional<std::string>& line, std::size_t index = 1) {
    return line ? word(*line, index) : std::string();
  }

  // Starts a fixture customer and an agent and brings the agent in.
  void connect() {
    auto session = open_customer("fixture");
    ASSERT_TRUE(session) << customer_->err.text();
    ASSERT_EQ(code_.size(), 8u) << *session;
    auto request = open_agent();
    ASSERT_TRUE(request) << customer_->err.text() << agent_->err.text();
    EXPECT_EQ(*request, "REQUEST " + agent_id_ + " " + test::AgentServer::kName);
    customer_->send_line("approve " + agent_id_);
    ASSERT_TRUE(customer_->out.wait_prefix("READY " + agent_id_)) << customer_->out.text() << customer_->err.text();
    ASSERT_TRUE(agent_->out.wait_prefix("READY " + customer_id_)) << agent_->out.text() << agent_->err.text();
  }

  // Lines of the customer that start with `prefix`, and waiting for `n` of them.
  std::size_t count(const std::string& prefix) const { return customer_->out.count_prefix(prefix); }
  bool wait_count(const std::string& prefix, std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return customer_->out.wait_count(prefix, n, limit);
  }
};

}  // namespace tir::testing
