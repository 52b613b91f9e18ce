// The relay WebSocket over TLS, instantiated here once.
#include <boost/beast/websocket/ssl.hpp>

#include "connection_socket_impl.h"
#include "connection_tls.h"

namespace corvane::test_relay::detail {

template asio::awaitable<void> serve_socket<TlsStream>(std::shared_ptr<Relay> relay, TlsStream stream,
                                                       http::request<http::string_body> request, Admission admission);

}  // namespace corvane::test_relay::detail
