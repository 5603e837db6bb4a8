// An agent that speaks the join side of the signaling protocol with password access over a
// blocking WebSocket on loopback. Every read is bounded in real time.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/hex.h"
#include "base/proof.h"
#include "profile/password.h"

namespace tir::testing {

// Reads and writes on the socket give up after this long instead of blocking for ever.
inline void bound_socket_io(boost::asio::ip::tcp::socket& sock, int seconds = 15) {
  timeval tv{seconds, 0};
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

class JoinAgent {
 public:
  using json = nlohmann::json;

  // Connects to /v1/join/<target>?auth=password on 127.0.0.1:`port` with the agent's token and
  // reads "joined"; throws when the server refuses.
  JoinAgent(std::uint16_t port, const std::string& target, const std::string& token) : ws_(ioc_) {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    auto& sock = ws_.next_layer();
    sock.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    bound_socket_io(sock);
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set(http::field::authorization, "Bearer " + token); }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/v1/join/" + target + "?auth=password");
    joined_ = read();
    id_ = joined_.at("id").get<std::string>();
  }

  // The next text message; "closed" when the server closed the connection.
  json read() {
    boost::beast::flat_buffer buf;
    boost::beast::error_code ec;
    ws_.read(buf, ec);
    if (ec == boost::beast::websocket::error::closed) return json{{"type", "closed"}};
    if (ec) throw std::runtime_error("agent read: " + ec.message());
    return json::parse(boost::beast::buffers_to_string(buf.data()));
  }
  // The next message that is not a heartbeat echo.
  json read_skipping_heartbeats() {
    for (;;) {
      json m = read();
      if (m.value("type", "") != "heartbeat") return m;
    }
  }
  void send(const json& message) { ws_.write(boost::asio::buffer(message.dump())); }

  const std::string& id() const { return id_; }
  const json& joined() const { return joined_; }

  // The proof for a challenge with the verifier key, as an agent that knows the password makes it.
  std::string proof_for(const json& challenge, const Password& verifier) const {
    const std::string message =
        proof_message(challenge.at("id").get<std::string>(), id_, challenge.at("nonce").get<std::string>());
    return std::string(proof_hex(ByteView(verifier.key), message).view());
  }

 private:
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  json joined_;
  std::string id_;
};

}  // namespace tir::testing
