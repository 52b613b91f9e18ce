// The connection loop of connection.h over either stream type, for the two
// units that instantiate it (connection_plain.cpp, connection_tls.cpp).
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>

#include "connection.h"

namespace corvane::test_relay::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

inline constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// A request head and body must arrive within this.
inline constexpr auto kRequestTime = std::chrono::seconds(30);
inline constexpr std::size_t kHeaderMax = 16 * 1024;
// Room for a test to install a few hundred entries of the largest size.
inline constexpr std::size_t kBodyMax = 16 * 1024 * 1024;

// The relay WebSocket as Relay sees it. One writer drains the queue, since
// the stream allows one write at a time.
template <class Stream>
class WsSocket final : public Socket, public std::enable_shared_from_this<WsSocket<Stream>> {
 public:
  explicit WsSocket(Stream stream) : ws_(std::move(stream)) {}
  websocket::stream<Stream>& ws() { return ws_; }

  void send_binary(std::vector<std::uint8_t> bytes) override {
    push(Frame{Frame::Binary, std::string(bytes.begin(), bytes.end())});
  }
  void send_text(std::string text) override { push(Frame{Frame::Text, std::move(text)}); }
  void send_ping() override { push(Frame{Frame::Ping, {}}); }
  void close() override {
    closing_ = true;
    pump();
  }

 private:
  struct Frame {
    enum Kind { Binary, Text, Ping } kind;
    std::string data;
  };

  void push(Frame frame) {
    if (closing_) return;
    queue_.push_back(std::move(frame));
    pump();
  }

  void pump() {
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), drain(this->shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> drain(std::shared_ptr<WsSocket> self) {
    auto& ws = self->ws_;
    for (;;) {
      if (!self->queue_.empty()) {
        Frame f = std::move(self->queue_.front());
        self->queue_.pop_front();
        beast::error_code ec;
        if (f.kind == Frame::Ping) {
          std::tie(ec) = co_await ws.async_ping({}, kUse);
        } else {
          ws.binary(f.kind == Frame::Binary);
          std::tie(ec, std::ignore) = co_await ws.async_write(asio::buffer(f.data), kUse);
        }
        if (!ec) continue;
        // The socket broke: the reader sees it too and ends the session.
        self->queue_.clear();
        self->closing_ = true;
        self->close_sent_ = true;
      } else if (self->closing_ && !self->close_sent_) {
        self->close_sent_ = true;
        auto [ec] = co_await ws.async_close(websocket::close_code::normal, kUse);
        (void)ec;
      } else {
        break;
      }
    }
    self->writing_ = false;
  }

  websocket::stream<Stream> ws_;
  std::deque<Frame> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool close_sent_ = false;
};

template <class Stream>
asio::awaitable<void> serve_socket(std::shared_ptr<Relay> relay, Stream stream,
                                   http::request<http::string_body> request, Admission admission) {
  beast::get_lowest_layer(stream).expires_never();
  auto socket = std::make_shared<WsSocket<Stream>>(std::move(stream));
  auto& ws = socket->ws();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = websocket::stream_base::none();  // idle sockets stay open
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(cloud::kFromRelayBudget);
  auto [ec] = co_await ws.async_accept(request, kUse);
  if (ec) co_return;
  relay->opened(socket, admission);
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, n] = co_await ws.async_read(buffer, kUse);
    if (read_ec) break;
    const auto data = buffer.cdata();
    relay->received(*socket, ws.got_binary(),
                    std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
    buffer.consume(buffer.size());
  }
  relay->closed(*socket);
}

// Holds a connection whose answer never comes until the client leaves.
template <class Stream>
asio::awaitable<void> hold(Stream& stream) {
  beast::get_lowest_layer(stream).expires_never();
  std::array<char, 512> sink{};
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUse);
    if (ec) co_return;
  }
}

template <class Stream>
asio::awaitable<void> serve_http(std::shared_ptr<Relay> relay, Stream stream) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderMax);
    parser.body_limit(kBodyMax);
    beast::get_lowest_layer(stream).expires_after(kRequestTime);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, kUse);
    if (ec) co_return;
    auto request = parser.release();
    const std::string target(request.target());
    const std::string authorization(request[http::field::authorization]);
    if (websocket::is_upgrade(request) && target.substr(0, target.find('?')) == "/ws") {
      const Admission admission = relay->admit(authorization);
      if (admission.status == 101) {
        co_await serve_socket(relay, std::move(stream), std::move(request), admission);
        co_return;
      }
      http::response<http::string_body> refusal{static_cast<http::status>(admission.status), request.version()};
      refusal.keep_alive(false);
      refusal.prepare_payload();
      co_await http::async_write(stream, refusal, kUse);
      co_return;
    }
    const HttpAnswer answer = relay->http(
        {std::string(request.method_string()), target, authorization, std::move(request.body())});
    if (answer.silent) co_return co_await hold(stream);
    http::response<http::string_body> response{static_cast<http::status>(answer.status), request.version()};
    if (!answer.content_type.empty()) response.set(http::field::content_type, answer.content_type);
    if (!answer.location.empty()) response.set(http::field::location, answer.location);
    response.body() = answer.body;
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    auto [write_ec, written] = co_await http::async_write(stream, response, kUse);
    if (write_ec || !response.keep_alive()) co_return;
  }
}

}  // namespace corvane::test_relay::detail
