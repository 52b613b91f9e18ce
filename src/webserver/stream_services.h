// This server's side of the streams other devices of the account open:
// the services the device-side stream server answers with (the socket
// session a browser's "/ws" gets, run as a peer's; the local profiles;
// the conversation, upload and image routes without the token layer; the
// upload store fed one piece at a time), and the handler the cloud actor
// calls for every such stream.
//
// Threads: the services and the handler may be used from any thread at
// once; file work runs on the blocking pool.
#pragma once

#include <memory>

#include "cloud/sessions/cloud_stream.h"
#include "remote/stream_server.h"
#include "webserver/web_state.h"

namespace boost::asio {
class any_io_executor;
}

namespace corvane::webserver {

[[nodiscard]] std::shared_ptr<const remote::StreamServices> stream_services(const WebState& state);

// Takes each stream over, starts serve_stream for it on `executor` and
// returns at once.
[[nodiscard]] cloud::InboundStreamHandler cloud_inbound(const WebState& state,
                                                        const boost::asio::any_io_executor& executor);

}  // namespace corvane::webserver
