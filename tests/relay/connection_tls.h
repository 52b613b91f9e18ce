// The stream of a TLS connection, for its two units.
#pragma once

#include <boost/beast/ssl/ssl_stream.hpp>

#include "connection_impl.h"

namespace corvane::test_relay::detail {

using TlsStream = net::ErasedStream<beast::ssl_stream<PlainStream>>;

}  // namespace corvane::test_relay::detail
