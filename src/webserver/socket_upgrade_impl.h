// The WebSocket upgrade of web_connection.h, for the two units that
// instantiate it (socket_upgrade_tcp.cpp and socket_upgrade_tls.cpp):
// the socket session's source and sink over a Beast WebSocket.
#pragma once

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include "runtime/race.h"
#include "webserver/socket_io.h"
#include "webserver/web_connection.h"

namespace corvane::webserver::detail {
namespace websocket = beast::websocket;

// One WebSocket as the socket session's source and sink. Every operation
// runs on the connection's strand.
template <class Stream>
class BeastSocket final : public SocketSource, public SocketSink {
 public:
  explicit BeastSocket(websocket::stream<Stream>& ws) : ws_(ws) {}

  runtime::Awaitable<std::optional<SocketFrame>> next() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, kUse);
    if (ec) co_return std::nullopt;
    co_return socket_frame(ws_.got_text(), beast::buffers_to_string(buffer.data()));
  }

  runtime::Awaitable<bool> send_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kUse);
    co_return !ec;
  }

  runtime::Awaitable<bool> send_ping() override {
    auto [ec] = co_await ws_.async_ping({}, kUse);
    co_return !ec;
  }

  runtime::Awaitable<void> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, kUse);
    (void)ec;
  }

  void abandon() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  websocket::stream<Stream>& ws_;
};

// Drops `io`'s connection once the server stops; never ends by itself,
// so the session it serves always finishes first.
template <class Stream>
asio::awaitable<void> drop_on_stop(const Connections& connections, BeastSocket<Stream>& io) {
  co_await connections.stopped();
  io.abandon();
  const runtime::CancellationToken never;
  co_await never.cancelled();
}

template <class Stream>
asio::awaitable<void> serve_websocket(std::shared_ptr<Server> server, Stream stream,
                                      http::request<http::string_body> request, Response extra) {
  tcp_of(stream).expires_never();
  websocket::stream<Stream> ws(std::move(stream));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHeaderTime;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator([headers = std::move(extra.headers)](websocket::response_type& res) {
    for (const auto& h : headers) res.set(h.name, h.value);
  }));
  ws.read_message_max(kSocketMessageMax);
  auto [ec] = co_await ws.async_accept(request, kUse);
  if (ec) co_return;
  BeastSocket<Stream> io(ws);
  if (server->state.sockets) {
    // A stop ends the socket at once: its reader and writer fail, and the
    // session lets the connection go as when the client leaves.
    co_await runtime::race(server->state.sockets(io, io), drop_on_stop(server->connections, io));
  } else {
    co_await io.close();
  }
}

}  // namespace corvane::webserver::detail
