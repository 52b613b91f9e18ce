// The connection loop over TLS, instantiated here once; its WebSocket is
// compiled in connection_tls_socket.cpp.
#include "connection_tls.h"

namespace corvane::test_relay {

boost::asio::awaitable<void> serve_tls(std::shared_ptr<Relay> relay, boost::asio::ssl::context& tls,
                                       boost::asio::ip::tcp::socket socket) {
  using namespace detail;
  TlsStream stream{beast::ssl_stream<PlainStream>(PlainStream(beast::tcp_stream(std::move(socket))), tls)};
  beast::get_lowest_layer(stream).expires_after(kRequestTime);
  auto [ec] = co_await stream.next_layer().async_handshake(boost::asio::ssl::stream_base::server, kUse);
  if (ec) co_return;
  co_await serve_http(std::move(relay), std::move(stream));
}

}  // namespace corvane::test_relay
