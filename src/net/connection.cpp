/*
 * Carries out the steps of one HTTP/1.1 connection over a plain or a TLS socket. For TLS,
 * start_tls() and then handshake() must come before any request bytes. start_tls() moves the
 * socket from tcp_ into tls_, and from then on writes, reads and socket() pick the stream by
 * whether tls_ is set. Both reads share buffer_, so bytes that arrive beyond what the parser took
 * wait there for the next read.
 */
#include "net/connection.h"

#include <poll.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <vector>

namespace corvane::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

// Makes co_await return the error code along with the result instead of throwing, hence the [ec,
// n] bindings below.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

bool is_ip(const std::string& host) {
  boost::system::error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

Error tls_error(std::string message) {
  // OpenSSL's error queue belongs to the thread, not to the connection: entries left in it could
  // be taken for the failure of a later call on another one.
  ERR_clear_error();
  return Error{Error::Code::Tls, std::move(message), {}};
}

}  // namespace

std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::expected<void, Error> expect_tls_peer(SSL* ssl, const std::string& name, bool check) {
  bool ok = true;
  // SNI carries host names only, so an address gets none. A name is sent as SNI even without
  // `check`.
  if (is_ip(name)) {
    ok = !check || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
  } else {
    ok = SSL_set_tlsext_host_name(ssl, name.c_str()) == 1 && (!check || SSL_set1_host(ssl, name.c_str()) == 1);
  }
  if (!ok) return std::unexpected(tls_error("cannot set the TLS host name \"" + name + "\""));
  return {};
}

Error tls_handshake_error(SSL* ssl, const std::string& name, const boost::system::error_code& ec) {
  const long verify = SSL_get_verify_result(ssl);
  // Tested before the general case below, which these two codes would match as well.
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    Error e = tls_error("certificate does not name " + name);
    e.code = Error::Code::TlsName;
    return e;
  }
  if (verify != X509_V_OK) {
    return tls_error("certificate of " + name + " not accepted: " + X509_verify_cert_error_string(verify));
  }
  return tls_error("TLS handshake with " + name + " failed: " + ec.message());
}

std::expected<void, Error> check_tls_peer(SSL* ssl, const std::string& name) {
  // A borrowed pointer, not to be freed. The match functions return negative values on errors, so
  // only 1 counts as a match.
  X509* cert = SSL_get0_peer_certificate(ssl);
  const int match = cert == nullptr ? 0
                    : is_ip(name)   ? X509_check_ip_asc(cert, name.c_str(), 0)
                                    : X509_check_host(cert, name.data(), name.size(), 0, nullptr);
  if (match == 1) return {};
  Error e = tls_error("certificate does not name " + name);
  e.code = Error::Code::TlsName;
  return std::unexpected(std::move(e));
}

std::expected<void, Error> Connection::start_tls(asio::ssl::context& ctx, const std::string& host, bool check) {
  tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(*tcp_), ctx);
  tcp_.reset();
  return expect_tls_peer(tls_->native_handle(), bare_host(host), check);
}

asio::awaitable<std::expected<void, Error>> Connection::handshake(const std::string& host, bool check) {
  const std::string name = bare_host(host);
  auto [ec] = co_await tls_->async_handshake(asio::ssl::stream_base::client, kAwait);
  SSL* ssl = tls_->native_handle();
  if (ec) co_return std::unexpected(tls_handshake_error(ssl, name, ec));
  if (!check) co_return std::expected<void, Error>{};
  co_return check_tls_peer(ssl, name);
}

asio::awaitable<IoResult> Connection::write(std::string_view head, std::span<const std::string_view> body) {
  // The buffers only point at the caller's memory: the head and the pieces must stay alive until
  // the write has finished.
  std::vector<asio::const_buffer> pieces;
  pieces.reserve(body.size() + 1);
  pieces.emplace_back(asio::buffer(head));
  for (const std::string_view piece : body) pieces.emplace_back(asio::buffer(piece));
  auto [ec, n] =
      tls_ ? co_await asio::async_write(*tls_, pieces, kAwait) : co_await asio::async_write(*tcp_, pieces, kAwait);
  co_return IoResult{ec, n};
}

asio::awaitable<boost::system::error_code> Connection::read_header(ResponseParser& parser) {
  auto [ec, n] = tls_ ? co_await http::async_read_header(*tls_, buffer_, parser, kAwait)
                      : co_await http::async_read_header(*tcp_, buffer_, parser, kAwait);
  co_return ec;
}

asio::awaitable<IoResult> Connection::read_some(ResponseParser& parser) {
  auto [ec, n] = tls_ ? co_await http::async_read_some(*tls_, buffer_, parser, kAwait)
                      : co_await http::async_read_some(*tcp_, buffer_, parser, kAwait);
  co_return IoResult{ec, n};
}

void Connection::close() noexcept {
  boost::system::error_code ignored;
  socket().close(ignored);
}

bool Connection::stale() noexcept {
  // Leftover bytes would be read as the start of the next response. The poll below does not wait,
  // and its error result of -1 counts as stale too.
  if (buffer_.size() != 0 || !socket().is_open()) return true;
  pollfd p{socket().native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;  // readable when idle: closed by the server, or junk
}

}  // namespace corvane::net::detail
