/*
 * Runs a WebSocket server on the loopback address whose side of the talk is a script given by the
 * caller. The constructor listens and starts accept_loop, which starts one serve per connection;
 * serve does the handshake, then hands the script a BeastPeer to read and write with. The
 * coroutines and the ScriptedRemote share one State through shared_ptr, so it lives on while any
 * of them still runs. Destruction closes the acceptor, which ends the loop but not the connections
 * already being served.
 */
#include "remote/scripted_remote.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

namespace corvane::remote::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Errors come back as the first element of a tuple instead of as an exception.
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

class BeastPeer final : public ScriptedRemote::Peer {
 public:
  BeastPeer(websocket::stream<beast::tcp_stream>& ws, std::string cookie) : ws_(ws), cookie_(std::move(cookie)) {}

  runtime::Awaitable<std::optional<std::string>> receive() override {
    for (;;) {
      // A new buffer for each message keeps the bytes of a skipped binary one out of the next
      // text.
      beast::flat_buffer buffer;
      auto [ec, n] = co_await ws_.async_read(buffer, kUse);
      if (ec) co_return std::nullopt;
      if (ws_.got_text()) co_return beast::buffers_to_string(buffer.data());
    }
  }
  runtime::Awaitable<bool> send(std::string_view text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kUse);
    co_return !ec;
  }
  runtime::Awaitable<void> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, kUse);
    (void)ec;
  }
  const std::string& cookie() const override { return cookie_; }

 private:
  // Refers to the stream in serve's frame, so a peer must not be used after the script has
  // finished.
  websocket::stream<beast::tcp_stream>& ws_;
  std::string cookie_;
};

}  // namespace

struct ScriptedRemote::State {
  explicit State(const asio::any_io_executor& ex) : acceptor(asio::make_strand(ex)) {}
  tcp::acceptor acceptor;
  Script script;
  std::atomic<int> connections{0};
};

namespace {

asio::awaitable<void> serve(std::shared_ptr<ScriptedRemote::State> state, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [rec, rn] = co_await http::async_read(stream, buffer, request, kUse);
  // The target must match exactly, so "/ws?a=1" is dropped too; no HTTP response is sent, and the
  // socket closes with the stream.
  if (rec || !websocket::is_upgrade(request) || request.target() != "/ws") co_return;
  websocket::stream<beast::tcp_stream> ws(std::move(stream));
  auto [aec] = co_await ws.async_accept(request, kUse);
  if (aec) co_return;
  // Counts finished handshakes only, and before the script runs, so a script already finds itself
  // counted.
  ++state->connections;
  BeastPeer peer(ws, std::string(request[http::field::cookie]));
  co_await state->script(peer);
}

asio::awaitable<void> accept_loop(std::shared_ptr<ScriptedRemote::State> state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kUse);
    if (ec) co_return;
    const auto ex = asio::make_strand(state->acceptor.get_executor());
    asio::co_spawn(ex, serve(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

ScriptedRemote::ScriptedRemote(const asio::any_io_executor& executor, Script script)
    : state_(std::make_shared<State>(executor)) {
  state_->script = std::move(script);
  // Port 0 lets the system pick a free port, so the real number can be read only after bind.
  tcp::endpoint at(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(at.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(at);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  asio::co_spawn(state_->acceptor.get_executor(), accept_loop(state_), asio::detached);
}

ScriptedRemote::~ScriptedRemote() {
  // Posted to the acceptor's strand so that the close can't overlap accept_loop's use of it; the
  // lambda holds the state because this object may be gone by then.
  asio::post(state_->acceptor.get_executor(), [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
}

int ScriptedRemote::connections() const { return state_->connections.load(); }

}  // namespace corvane::remote::test
