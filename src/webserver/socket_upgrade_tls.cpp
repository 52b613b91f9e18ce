// The WebSocket upgrade over TLS, instantiated here once.
#include <boost/beast/ssl/ssl_stream.hpp>

#include "webserver/socket_upgrade_impl.h"

namespace corvane::webserver::detail {

template asio::awaitable<void> serve_websocket<TlsStream>(std::shared_ptr<Server> server, TlsStream stream,
                                                          http::request<http::string_body> request, Response extra);

}  // namespace corvane::webserver::detail
