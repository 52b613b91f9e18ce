// The relay WebSocket over either stream type, for the units that
// instantiate it (connection_plain_socket.cpp, connection_tls_socket.cpp).
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

#include "connection_impl.h"

namespace corvane::test_relay::detail {

// The relay WebSocket as Relay sees it. One writer drains the queue, since
// the stream allows one write at a time.
template <class Stream>
class WsSocket final : public Socket, public std::enable_shared_from_this<WsSocket<Stream>> {
 public:
  // The stream is moved in, so from here on this object owns the connection.
  explicit WsSocket(Stream stream) : ws_(std::move(stream)) {}
  websocket::stream<Stream>& ws() { return ws_; }

  // Neither send waits for the network: the frame is only queued, and frames leave in the order
  // they were queued.
  void send_binary(std::vector<std::uint8_t> bytes) override {
    push(Frame{Frame::Binary, std::string(bytes.begin(), bytes.end())});
  }
  void send_text(std::string text) override { push(Frame{Frame::Text, std::move(text)}); }
  void send_ping() override { push(Frame{Frame::Ping, {}}); }
  // Frames already queued still go out before the close frame, because drain() empties the queue
  // before it looks at closing_.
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

  // writing_ is set before the coroutine is spawned, so a second push in the same turn finds the
  // writer taken and only queues its frame.
  void pump() {
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws_.get_executor(), drain(this->shared_from_this()), asio::detached);
  }

  // The shared pointer held by the coroutine keeps the socket alive until the last write ends,
  // even if serve_socket() has returned by then.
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
        // With both flags set the loop ends without trying a close frame on the broken stream, and
        // push() drops whatever comes later.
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
    // Nothing is awaited between finding the queue empty and this reset, so on the one thread no
    // frame can slip in and be left without a writer.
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
  // Lifts the request deadline that serve_http() set on the stream, which would otherwise cut the
  // WebSocket after 30 seconds.
  beast::get_lowest_layer(stream).expires_never();
  auto socket = std::make_shared<WsSocket<Stream>>(std::move(stream));
  auto& ws = socket->ws();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(10);
  timeouts.idle_timeout = websocket::stream_base::none();  // idle sockets stay open
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.read_message_max(cloud::kFromRelayBudget);
  // The upgrade request was already read from the stream, so it is passed in here rather than read
  // again.
  auto [ec] = co_await ws.async_accept(request, kUse);
  if (ec) co_return;
  // The relay sends its first frames from within this call, so the handshake must be complete.
  relay->opened(socket, admission);
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, n] = co_await ws.async_read(buffer, kUse);
    if (read_ec) break;
    const auto data = buffer.cdata();
    relay->received(*socket, ws.got_binary(), std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
    // Reads append to the buffer. Without this the next message would arrive glued to the last
    // one; the span given to the relay ends its life here.
    buffer.consume(buffer.size());
  }
  relay->closed(*socket);
}

}  // namespace corvane::test_relay::detail
