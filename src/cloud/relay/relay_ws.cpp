/*
 * Dials the relay's WebSocket and hands it out as a RelaySocket whose reads go through a queue.
 * dial() gets the TLS configuration, checks the token, connects, and then starts pump() as a
 * separate coroutine that moves messages from the connection into a bounded channel. The socket
 * sends on the connection directly but receives from the channel. Both sides share ownership of
 * the connection, and a shared cancellation signal lets the socket's destructor stop the reader.
 */
#include "cloud/relay/relay_ws.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "cloud/protocol/envelope.h"
#include "net/ws_client.h"
#include "runtime/mpsc.h"

namespace corvane::cloud {
namespace {

namespace asio = boost::asio;

constexpr std::size_t kQueued = 64;

// Room for the largest envelope the relay may send and its version byte.
constexpr std::size_t kMaxMessageBytes = kFromRelayBudget + 16;

// Takes the connection by shared pointer, since the coroutine may still be unwinding after the
// socket is gone. Returning destroys out, the channel's only sender.
runtime::Awaitable<void> pump(std::shared_ptr<net::WsConnection> ws, runtime::Sender<RelayMessage> out) {
  for (;;) {
    auto got = co_await ws->receive_message();
    // A read error and an empty result are treated alike.
    if (!got || !*got) co_return;  // closing ends the device's stream
    RelayMessage message{(*got)->binary, std::vector<std::uint8_t>((*got)->data.begin(), (*got)->data.end())};
    if (!co_await out.send(std::move(message))) co_return;
  }
}

class WsRelaySocket final : public RelaySocket {
 public:
  WsRelaySocket(std::shared_ptr<net::WsConnection> ws, runtime::Receiver<RelayMessage> in,
                std::shared_ptr<asio::cancellation_signal> stop)
      : ws_(std::move(ws)), in_(std::move(in)), stop_(std::move(stop)) {}
  // Runs in the task that owns the socket, on the reader's executor.
  ~WsRelaySocket() override { stop_->emit(asio::cancellation_type::terminal); }

  runtime::Awaitable<bool> send(std::vector<std::uint8_t> bytes) override {
    std::string data(bytes.begin(), bytes.end());
    auto sent = co_await ws_->send_binary(std::move(data));
    co_return sent.has_value();
  }

  runtime::Awaitable<std::optional<RelayMessage>> receive() override { co_return co_await in_.receive(); }

 private:
  std::shared_ptr<net::WsConnection> ws_;
  runtime::Receiver<RelayMessage> in_;
  std::shared_ptr<asio::cancellation_signal> stop_;
};

// Control bytes other than tab are refused, because a CR or LF in the token would end the header
// line early. The loop variable is unsigned so that bytes from 0x80 up do not turn negative and
// fail the test against 0x20.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == 0 || (c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

runtime::Awaitable<std::expected<std::unique_ptr<RelaySocket>, DialFailure>> WsRelayDialer::dial(
    const RelayTarget& target, const SessionToken& token) {
  using Result = std::expected<std::unique_ptr<RelaySocket>, DialFailure>;
  // Comes before the connection is tried: for a pinned relay this may fetch the CA first, and its
  // failure ends the dial.
  auto tls = co_await relay_->tls_config();
  if (!tls) co_return Result(std::unexpect, DialFailure{false, tls.error().text()});
  if (!valid_header_value(token.text())) {
    co_return Result(std::unexpect, DialFailure{false, "the relay token is not a valid header value"});
  }

  net::WsDial how;
  how.host = target.host;
  // An IPv6 literal such as "[::1]" is dialled as "::1", while the Host header below keeps the
  // brackets, as in "[::1]:8443".
  if (how.host.size() > 2 && how.host.front() == '[' && how.host.back() == ']') {
    how.host = how.host.substr(1, how.host.size() - 2);
  }
  how.port = target.port;
  how.host_header = target.host + ":" + std::to_string(target.port);
  how.target = "/ws";
  how.tls = std::move(*tls);
  how.headers.set("Authorization", "Bearer " + token.text(), true);
  how.max_message_bytes = kMaxMessageBytes;

  auto ws = co_await net::WsConnection::dial(std::move(how));
  if (!ws) {
    const auto& e = ws.error();
    // Only a refused upgrade with status 401 counts as unauthorized; another status or a network
    // failure leaves the flag false.
    co_return Result(std::unexpect, DialFailure{e.code == net::WsError::Code::Refused && e.status == 401, e.message});
  }

  auto connection = std::make_shared<net::WsConnection>(std::move(*ws));
  auto [to_actor, from_relay] = runtime::bounded_channel<RelayMessage>(kQueued);
  auto stop = std::make_shared<asio::cancellation_signal>();
  const auto ex = co_await asio::this_coro::executor;
  // The completion handler does nothing but hold stop: the signal owns the slot and must live
  // until the reader has finished, even when the socket is destroyed first.
  asio::co_spawn(ex, pump(connection, std::move(to_actor)),
                 asio::bind_cancellation_slot(stop->slot(), [stop](std::exception_ptr) {}));
  co_return Result(std::make_unique<WsRelaySocket>(std::move(connection), std::move(from_relay), std::move(stop)));
}

}  // namespace corvane::cloud
