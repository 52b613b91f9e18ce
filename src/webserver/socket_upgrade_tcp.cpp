// The WebSocket upgrade over plain TCP, instantiated here once.
#include "webserver/socket_upgrade_impl.h"

namespace corvane::webserver::detail {

template asio::awaitable<void> serve_websocket<TcpStream>(std::shared_ptr<Server> server, TcpStream stream,
                                                          http::request<http::string_body> request, Response extra);

}  // namespace corvane::webserver::detail
