// The connection loop of connection.h over either stream type, for the
// units that instantiate it (connection_plain.cpp, connection_tls.cpp); the
// WebSocket it hands upgrades to is compiled apart (connection_socket_impl.h).
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>

#include "connection.h"
#include "net/erased_stream.h"

namespace corvane::test_relay::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

inline constexpr auto kUse = asio::as_tuple(asio::use_awaitable);
// The streams hand Beast's operations one handler type (net/erased_stream.h),
// so the socket and TLS operations under them are compiled once.
using PlainStream = net::ErasedStream<beast::tcp_stream>;
// A request head and body must arrive within this.
inline constexpr auto kRequestTime = std::chrono::seconds(30);
inline constexpr std::size_t kHeaderMax = 16 * 1024;
// Room for a test to install a few hundred entries of the largest size.
inline constexpr std::size_t kBodyMax = 16 * 1024 * 1024;

// The relay WebSocket on an upgraded connection, until it ends; defined in
// connection_socket_impl.h, instantiated per stream type in its own unit.
template <class Stream>
asio::awaitable<void> serve_socket(std::shared_ptr<Relay> relay, Stream stream,
                                   http::request<http::string_body> request, Admission admission);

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
    const HttpAnswer answer =
        relay->http({std::string(request.method_string()), target, authorization, std::move(request.body())});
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
