// The request loop over TLS, instantiated here once.
#include <boost/beast/ssl/ssl_stream.hpp>

#include "webserver/web_connection_impl.h"

namespace corvane::webserver::detail {

template asio::awaitable<bool> serve_requests<TlsStream>(std::shared_ptr<Server> server, TlsStream& stream,
                                                         beast::flat_buffer& buffer, std::uint64_t id);

}  // namespace corvane::webserver::detail
