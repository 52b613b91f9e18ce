// One accepted connection of the test relay: HTTP/1.1 requests answered by
// the Relay, and on "/ws" the relay WebSocket. Runs on the server's one
// thread, as the Relay requires.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>

#include "relay.h"

namespace corvane::test_relay {

boost::asio::awaitable<void> serve_plain(std::shared_ptr<Relay> relay, boost::asio::ip::tcp::socket socket);
boost::asio::awaitable<void> serve_tls(std::shared_ptr<Relay> relay, boost::asio::ssl::context& tls,
                                       boost::asio::ip::tcp::socket socket);

}  // namespace corvane::test_relay
