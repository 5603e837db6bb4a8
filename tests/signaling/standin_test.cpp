// The session driver against the stand-in signaling server (tirnavelo-server as a process on a
// free loopback port, with its test controls): "joined", a server close and a refused sign-in.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "profile/operator.h"
#include "session_harness.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace tir::test {
namespace {

namespace http = boost::beast::http;

class StandInServer {
 public:
  StandInServer() : server_(dir_.path(), {"--listen", "127.0.0.1", "--test-controls"}) {}

  std::string url() const { return server_.url(); }

  // POST of a JSON body to a test control; the status code.
  unsigned post(const std::string& target, const std::string& body) {
    boost::asio::io_context ctx;
    boost::asio::ip::tcp::socket sock(ctx);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), server_.port()});
    http::request<http::string_body> req{http::verb::post, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(server_.port()));
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(sock, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res.result_int();
  }

 private:
  tir::testing::TempDir dir_;
  tir::testing::ServerProcess server_;
};

TEST(StandInServer, HostSessionIsJoinedWithHeartbeatsAndACode) {
  StandInServer server;
  SessionHarness h;
  h.start(host_launch(server.url()));
  ASSERT_TRUE(h.wait_signals(1));
  {
    std::lock_guard lk(h.log().mu);
    auto& joined = h.log().signals.front();
    EXPECT_EQ(joined.value("type", ""), "joined");
    EXPECT_EQ(joined.value("heartbeat", false), true);
    EXPECT_EQ(joined.value("code", "").size(), 8u);
  }
  h.stop();
  EXPECT_TRUE(h.result());
}

TEST(StandInServer, ServiceRestartCloseIsALostConnection) {
  StandInServer server;
  SessionHarness h;
  h.start(host_launch(server.url()));
  ASSERT_TRUE(h.wait_signals(1));
  EXPECT_EQ(server.post("/_test/act", R"({"action":"close","code":1012,"path":"/v1/host"})"), 200u);
  auto r = h.result();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::NetworkLost));
}

TEST(StandInServer, JoinWithAnUnknownTokenIsRefusedAndTheSignInDeleted) {
  ProfileDir profile;
  StandInServer server;
  Login login;
  login.token = SecretString(ByteView(std::string_view(
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")));
  login.origin = "http" + server.url().substr(2);
  login.name = "상담원";
  login.expires = 4'000'000'000'000ULL;
  ASSERT_TRUE(operator_store_login(login));
  SessionHarness h;
  auto r = h.run(join_launch(server.url(), "12345678"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::OperatorUnavailable));
  auto saved = operator_load_login(login.origin);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(*saved);
}

}  // namespace
}  // namespace tir::test
