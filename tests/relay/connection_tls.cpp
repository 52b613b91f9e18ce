// The connection loop over TLS, instantiated here once.
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "connection_impl.h"

namespace corvane::test_relay {

boost::asio::awaitable<void> serve_tls(std::shared_ptr<Relay> relay, boost::asio::ssl::context& tls,
                                       boost::asio::ip::tcp::socket socket) {
  using Stream = detail::beast::ssl_stream<detail::beast::tcp_stream>;
  Stream stream(detail::beast::tcp_stream(std::move(socket)), tls);
  detail::beast::get_lowest_layer(stream).expires_after(detail::kRequestTime);
  auto [ec] = co_await stream.async_handshake(boost::asio::ssl::stream_base::server, detail::kUse);
  if (ec) co_return;
  co_await detail::serve_http(std::move(relay), std::move(stream));
}

}  // namespace corvane::test_relay
