// The relay WebSocket over plain TCP, instantiated here once.
#include "connection_socket_impl.h"

namespace corvane::test_relay::detail {

template asio::awaitable<void> serve_socket<PlainStream>(std::shared_ptr<Relay> relay, PlainStream stream,
                                                         http::request<http::string_body> request, Admission admission);

}  // namespace corvane::test_relay::detail
