// The signaling client over TLS: the system trust store (here a test CA named by SSL_CERT_FILE),
// the host-name check and the server name sent for it.
#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include "session_harness.h"

namespace tir::test {
namespace {

class TlsSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tir-tls-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A TLS server context with a certificate for `names`; the client trusts its CA.
  boost::asio::ssl::context& server_context(const std::vector<std::string>& names) {
    make_test_certificates(dir_.string(), names);
    ctx_.use_certificate_chain_file((dir_ / "cert.pem").string());
    ctx_.use_private_key_file((dir_ / "key.pem").string(), boost::asio::ssl::context::pem);
    SSL_CTX_set_tlsext_servername_callback(ctx_.native_handle(), &TlsSession::on_server_name);
    SSL_CTX_set_tlsext_servername_arg(ctx_.native_handle(), &sni_);
    ::setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    ::setenv("SSL_CERT_DIR", (dir_ / "none").c_str(), 1);
    return ctx_;
  }

  static int on_server_name(SSL* ssl, int*, void* arg) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    auto* out = static_cast<std::string*>(arg);
    *out = name ? name : "";
    return SSL_TLSEXT_ERR_OK;
  }

  std::filesystem::path dir_;
  boost::asio::ssl::context ctx_{boost::asio::ssl::context::tls_server};
  std::string sni_ = "<none>";
};

TEST_F(TlsSession, TrustedCertificateForTheHostNameConnects) {
  TestWsServer server({.tls = &server_context({"localhost"})});
  SessionHarness h;
  h.start(host_launch(server.url("localhost")));
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->next_text(), R"({"type":"recovery-enabled"})");
  EXPECT_EQ(sni_, "localhost");
  conn->close(1000);
  EXPECT_TRUE(h.result());
}

TEST_F(TlsSession, CertificateForAnotherNameIsRefused) {
  TestWsServer server({.tls = &server_context({"other.example"})});
  SessionHarness h;
  auto r = h.run(host_launch(server.url("localhost")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kConnectFailedText);
  ASSERT_FALSE(r.error().causes().empty());
  EXPECT_NE(r.error().causes()[0].find("tls"), std::string::npos) << r.error().causes()[0];
  EXPECT_FALSE(server.next_request(std::chrono::milliseconds(100))) << "no request after a refused certificate";
}

TEST_F(TlsSession, UntrustedCertificateIsRefused) {
  auto& ctx = server_context({"localhost"});
  ::setenv("SSL_CERT_FILE", (dir_ / "missing.pem").c_str(), 1);
  TestWsServer server({.tls = &ctx});
  SessionHarness h;
  auto r = h.run(host_launch(server.url("localhost")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kConnectFailedText);
}

TEST_F(TlsSession, AddressLiteralIsCheckedAgainstTheCertificateAddress) {
  TestWsServer server({.tls = &server_context({"127.0.0.1"})});
  SessionHarness h;
  h.start(host_launch(server.url("127.0.0.1")));
  auto conn = server.next_connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(sni_, "") << "no server name for an address";
  conn->close(1000);
  EXPECT_TRUE(h.result());
}

}  // namespace
}  // namespace tir::test
