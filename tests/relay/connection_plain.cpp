// The connection loop over plain TCP, instantiated here once; its WebSocket
// is compiled in connection_plain_socket.cpp.
#include "connection_impl.h"

namespace corvane::test_relay {

boost::asio::awaitable<void> serve_plain(std::shared_ptr<Relay> relay, boost::asio::ip::tcp::socket socket) {
  co_await detail::serve_http(std::move(relay), detail::PlainStream(detail::beast::tcp_stream(std::move(socket))));
}

}  // namespace corvane::test_relay
