// The client socket over TLS, instantiated here once.
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "relay_client_impl.h"

namespace corvane::test_relay::testing {

std::unique_ptr<ClientSocket> tls_socket(const std::string& ca_file) {
  return std::make_unique<StreamSocket<net::ErasedStream<beast::ssl_stream<PlainStream>>>>(ca_file);
}

}  // namespace corvane::test_relay::testing
