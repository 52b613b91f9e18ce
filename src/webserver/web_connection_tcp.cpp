// The request loop over plain TCP, instantiated here once.
#include "webserver/web_connection_impl.h"

namespace corvane::webserver::detail {

template asio::awaitable<bool> serve_requests<TcpStream>(std::shared_ptr<Server> server, TcpStream& stream,
                                                         beast::flat_buffer& buffer, std::uint64_t id);

}  // namespace corvane::webserver::detail
