#include "net/ws_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/test_runtime.h"

namespace corvane::net {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

class WsClient : public test::RuntimeTest {
 protected:
  // What the client's first receive gives when a Beast server sends one
  // text message in these fragments: its text, or "error: " and why.
  std::string receive_fragments(std::vector<std::string> fragments) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    const auto port = acceptor.local_endpoint().port();
    std::thread server([&] {
      websocket::stream<tcp::socket> ws(acceptor.accept());
      ws.accept();
      ws.text(true);
      for (std::size_t i = 0; i < fragments.size(); ++i) {
        ws.write_some(i + 1 == fragments.size(), asio::buffer(fragments[i]));
      }
      boost::beast::flat_buffer buffer;
      boost::system::error_code ec;
      ws.read(buffer, ec);  // until the client closes or leaves
    });
    std::string got = run([&]() -> asio::awaitable<std::string> {
      WsDial dial;
      dial.host = "127.0.0.1";
      dial.port = port;
      dial.host_header = "127.0.0.1:" + std::to_string(port);
      auto ws = co_await WsConnection::dial(std::move(dial));
      if (!ws) co_return "dial failed: " + ws.error().message;
      auto message = co_await ws->receive_message();
      std::string out = !message ? "error: " + message.error().message : !*message ? "closed" : (*message)->data;
      co_await ws->close();
      co_return out;
    }());
    server.join();
    return got;
  }
};

TEST_F(WsClient, ATextMessageThatIsNotUtf8IsAFailedReceive) {
  struct Case {
    std::vector<std::string> fragments;
    std::string want;
  };
  const std::string bad = "receiving failed: a text message that is not UTF-8";
  const Case cases[] = {
      {{R"({"a":"caf)", "\xC3", "\xA9\"}"}, "{\"a\":\"caf\xC3\xA9\"}"},
      {{"hi", ""}, "hi"},
      // Beast itself lets this one through: the fragment before an empty
      // last one ends inside a character.
      {{"{\"\xF4\x84", ""}, "error: " + bad},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(receive_fragments(c.fragments), c.want);
  }
}

}  // namespace
}  // namespace corvane::net
