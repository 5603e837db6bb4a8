// A small HTTP/1.1 responder on 127.0.0.1 (port chosen by the system) for sign-in tests: it
// records each request and answers with whatever the test's handler returns (raw bytes, so
// statuses, headers and bodies can be anything).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tir::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class HttpResponder {
 public:
  using Handler = std::function<std::string(const HttpRequest&)>;
  explicit HttpResponder(Handler handler);
  // HTTPS with the given PEM certificate and key (see make_test_certificate).
  HttpResponder(Handler handler, const std::string& cert_pem, const std::string& key_pem);
  ~HttpResponder();

  std::uint16_t port() const { return port_; }
  std::string origin() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  std::vector<HttpRequest> requests();

  // A whole response with a status line, Content-Length and the body.
  static std::string reply(int status, const std::string& body, const std::string& extra_headers = "");

 private:
  void start();
  void run();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
  void* tls_ = nullptr;  // SSL_CTX
};

// A self-signed certificate (EC P-256) for the given subjectAltName ("IP:127.0.0.1",
// "DNS:localhost"), as PEM texts.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};
TestCertificate make_test_certificate(const std::string& subject_alt_name);

}  // namespace tir::testing
