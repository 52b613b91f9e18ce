// One HTTP/1.1 connection of the client (internal to net/): a TCP stream,
// or TLS over TCP (perhaps through a proxy's tunnel), and the bytes read
// past the last response. Idle connections wait in a ConnectionPool.
//
// Threads: every member REQUIRES the client's strand, the executor the
// socket is made on.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "net/error.h"

namespace corvane::net::detail {

// A URL's host as a name or address: "[::1]" -> "::1" (how a socket and a
// certificate take it); other hosts as they are.
[[nodiscard]] std::string bare_host(const std::string& host);

// What a TLS client connection to `name` (a bare host) expects: SNI for a
// host name and, when `check`, the name or address the certificate must
// carry, checked by the library during the handshake.
[[nodiscard]] std::expected<void, Error> expect_tls_peer(SSL* ssl, const std::string& name, bool check);
// Why a handshake with `name` failed: the certificate was refused
// (TlsName when it is valid for other hosts only), or the TLS layer's text.
[[nodiscard]] Error tls_handshake_error(SSL* ssl, const std::string& name, const boost::system::error_code& ec);
// After the handshake, again: the certificate names `name` (TlsName), so no
// verify callback of a TLS hook can wave a wrong host through.
[[nodiscard]] std::expected<void, Error> check_tls_peer(SSL* ssl, const std::string& name);

using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using ResponseParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;
using IoResult = std::pair<boost::system::error_code, std::size_t>;

class Connection {
 public:
  // Reads ask the socket for up to this much: the buffer's room sets it.
  static constexpr std::size_t kReadSize = 64 * 1024;

  // `key` names what the connection reaches: scheme, host, port and proxy.
  Connection(const Strand& strand, std::string key) : key_(std::move(key)), tcp_(std::in_place, strand) {
    buffer_.reserve(kReadSize);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] const std::string& key() const noexcept { return key_; }
  [[nodiscard]] boost::asio::ip::tcp::socket& socket() noexcept { return tls_ ? tls_->next_layer() : *tcp_; }

  // Wraps the TCP stream in TLS for `host`: SNI for a name and, when
  // `check`, the name or address the certificate must carry. Then
  // handshake() with the same `check`.
  [[nodiscard]] std::expected<void, Error> start_tls(boost::asio::ssl::context& ctx, const std::string& host,
                                                     bool check = true);
  // Handshakes and, when `check`, checks the certificate's host; Tls errors
  // name `host`.
  boost::asio::awaitable<std::expected<void, Error>> handshake(const std::string& host, bool check = true);

  // The head, then the body's pieces as they lie, in gathered writes.
  boost::asio::awaitable<IoResult> write(std::string_view head, std::span<const std::string_view> body);
  boost::asio::awaitable<boost::system::error_code> read_header(ResponseParser& parser);
  boost::asio::awaitable<IoResult> read_some(ResponseParser& parser);

  // Closes the socket; waits on it end with operation_aborted.
  void close() noexcept;
  // The server closed it, or sent something unasked: not fit for reuse.
  [[nodiscard]] bool stale() noexcept;

  std::chrono::steady_clock::time_point idle_since;

 private:
  std::string key_;
  std::optional<boost::asio::ip::tcp::socket> tcp_;  // until TLS starts
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> tls_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace corvane::net::detail
