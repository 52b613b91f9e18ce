/*
 * Runs a WebSocket client over a plain or a TLS socket behind one interface. dial() resolves,
 * connects, does the TLS handshake if asked, and upgrades; it returns a connection only after all
 * steps succeed, and leaving early closes the socket through its destructor. Sends, receives and
 * close then go through the virtual Impl to StreamImpl, which talks to Beast. TlsImpl adds only
 * the ownership of the TLS context and forwards to a StreamImpl inside it. Failures of these
 * operations come back as WsError values.
 */
#include "net/ws_client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>

#include "net/connection.h"
#include "util/utf8.h"

namespace corvane::net {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

// Operations awaited with this return their error code as the first tuple element and do not throw
// it, which is why each result is unpacked and tested.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

std::unexpected<WsError> fail(WsError::Code code, std::string message, int status = 0) {
  return std::unexpected(WsError{code, std::move(message), status});
}

}  // namespace

// Keeps the Asio and Beast stream types out of the header. The destructor must be virtual, as
// unique_ptr<Impl> deletes the derived object through this type.
struct WsConnection::Impl {
  virtual ~Impl() = default;
  virtual asio::awaitable<std::expected<void, WsError>> send(std::string data, bool binary) = 0;
  virtual asio::awaitable<std::expected<std::optional<WsMessage>, WsError>> receive_message() = 0;
  virtual asio::awaitable<void> close() = 0;
};

namespace {

// Stream is the layer below WebSocket: a TCP socket, or a TLS stream over one. upgrade() must
// succeed before the other operations are used.
template <class Stream>
struct StreamImpl final : WsConnection::Impl {
  template <class... Args>
  explicit StreamImpl(Args&&... args) : ws(std::forward<Args>(args)...) {}

  // data is taken by value so that it lives in the coroutine's frame until the write completes;
  // the buffer handed to Beast only points at it.
  asio::awaitable<std::expected<void, WsError>> send(std::string data, bool binary) override {
    // The setting stays on the stream for later writes, so it is set before each one; a text after
    // a binary message would otherwise go out as binary.
    ws.binary(binary);
    auto [ec, n] = co_await ws.async_write(asio::buffer(data), kAwait);
    if (ec) co_return fail(WsError::Code::Transport, "sending failed: " + ec.message());
    co_return std::expected<void, WsError>{};
  }

  asio::awaitable<std::expected<std::optional<WsMessage>, WsError>> receive_message() override {
    boost::beast::flat_buffer buffer;
    // Reads one whole message, joining its fragments. The buffer is new on each call, so nothing
    // of an earlier message is left in it.
    auto [ec, n] = co_await ws.async_read(buffer, kAwait);
    // A completed close is the normal end and gives an empty optional. It is tested before the
    // general case, which would turn it into an error; a connection cut without a close handshake
    // does end up there.
    if (ec == websocket::error::closed) co_return std::optional<WsMessage>();
    if (ec) co_return fail(WsError::Code::Transport, "receiving failed: " + ec.message());
    WsMessage message{ws.got_binary(), boost::beast::buffers_to_string(buffer.data())};
    // Beast passes on a text that is not UTF-8 when its last fragment is
    // empty and the one before it ends inside a character.
    if (!message.binary && !util::is_valid_utf8(message.data)) {
      co_return fail(WsError::Code::Transport, "receiving failed: a text message that is not UTF-8");
    }
    co_return message;
  }

  asio::awaitable<void> close() override {
    auto [ec] = co_await ws.async_close(websocket::close_code::normal, kAwait);
    (void)ec;  // a connection that is already gone is closed too
  }

  // The upgrade, once the stream under it is ready.
  asio::awaitable<std::expected<void, WsError>> upgrade(const WsDial& dial) {
    ws.read_message_max(dial.max_message_bytes);
    // The headers are copied into the decorator because the stream keeps it beyond this call,
    // while dial is only a reference.
    ws.set_option(websocket::stream_base::decorator([headers = dial.headers](websocket::request_type& req) {
      // set() replaces a field of the same name, so a name given twice keeps its last value.
      for (const auto& h : headers) req.set(h.name, h.value);
    }));
    websocket::response_type answer;
    auto [ec] = co_await ws.async_handshake(answer, dial.host_header, dial.target, kAwait);
    // Beast fills answer even when the server declines, so a 403 becomes Refused with status 403.
    // Other errors have no such status and become Handshake.
    if (ec == websocket::error::upgrade_declined) {
      co_return fail(WsError::Code::Refused, "the server answered " + std::to_string(answer.result_int()),
                     answer.result_int());
    }
    if (ec) co_return fail(WsError::Code::Handshake, ec.message());
    co_return std::expected<void, WsError>{};
  }

  websocket::stream<Stream> ws;
};

// The TLS stream keeps its context alive: Asio's context wraps the shared
// SSL_CTX by a reference of its own.
struct TlsImpl final : WsConnection::Impl {
  // ctx must be declared before inner: the stream is built from it, and members are destroyed in
  // reverse order.
  TlsImpl(tcp::socket socket, SSL_CTX* native) : ctx(up_ref(native)), inner(std::move(socket), ctx) {}

  // Asio's context takes over one reference and frees it in its destructor. Without the extra one
  // here, that would release the reference still held by the TlsConfig.
  static SSL_CTX* up_ref(SSL_CTX* native) {
    SSL_CTX_up_ref(native);
    return native;
  }

  asio::awaitable<std::expected<void, WsError>> send(std::string data, bool binary) override {
    return inner.send(std::move(data), binary);
  }
  asio::awaitable<std::expected<std::optional<WsMessage>, WsError>> receive_message() override {
    return inner.receive_message();
  }
  asio::awaitable<void> close() override { return inner.close(); }

  asio::ssl::context ctx;
  StreamImpl<asio::ssl::stream<tcp::socket>> inner;
};

// Keeps a name mismatch distinct from other TLS failures; every other code becomes Tls.
std::unexpected<WsError> tls_failure(const Error& e) {
  return fail(e.code == Error::Code::TlsName ? WsError::Code::TlsName : WsError::Code::Tls, e.message);
}

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;
// Defaulted here, where Impl is a complete type, since unique_ptr needs that to delete it. After a
// move the source holds a null impl_, so its methods must not be called.
WsConnection::~WsConnection() = default;

// Takes dial by value, as the coroutine uses it across many suspensions, after the caller's
// argument may be gone.
asio::awaitable<std::expected<WsConnection, WsError>> WsConnection::dial(WsDial dial) {
  using Result = std::expected<WsConnection, WsError>;
  const auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, found] = co_await resolver.async_resolve(dial.host, std::to_string(dial.port), kAwait);
  if (rec) co_return Result(fail(WsError::Code::Connect, rec.message()));
  if (found.empty()) co_return Result(fail(WsError::Code::Connect, "could not resolve to any address"));
  tcp::socket socket(ex);
  auto [cec, reached] = co_await asio::async_connect(socket, found, kAwait);
  if (cec) co_return Result(fail(WsError::Code::Connect, cec.message()));
  boost::system::error_code ignored;
  // Lets small messages leave without waiting for earlier ones to be acknowledged. A failure costs
  // only delay, so it does not end the dial.
  socket.set_option(tcp::no_delay(true), ignored);

  if (!dial.tls) {
    auto impl = std::make_unique<StreamImpl<tcp::socket>>(std::move(socket));
    auto up = co_await impl->upgrade(dial);
    if (!up) co_return Result(std::unexpected(std::move(up).error()));
    co_return Result(WsConnection(std::move(impl)));
  }

  // The TLS stream is built in its final place on the heap before the handshake, so later only the
  // pointer to it moves.
  auto impl = std::make_unique<TlsImpl>(std::move(socket), dial.tls->native_handle());
  auto& stream = impl->inner.ws.next_layer();
  SSL* ssl = stream.native_handle();
  // Runs on the SSL object before the handshake; an error here ends the dial with no TLS data
  // sent.
  if (auto named = detail::expect_tls_peer(ssl, dial.host, true); !named) co_return Result(tls_failure(named.error()));
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kAwait);
  if (hec) co_return Result(tls_failure(detail::tls_handshake_error(ssl, dial.host, hec)));
  // Must come before upgrade(), which sends the caller's headers, possibly a cookie: a peer that
  // fails this check never receives them.
  if (auto named = detail::check_tls_peer(ssl, dial.host); !named) co_return Result(tls_failure(named.error()));
  auto up = co_await impl->inner.upgrade(dial);
  if (!up) co_return Result(std::unexpected(std::move(up).error()));
  co_return Result(WsConnection(std::move(impl)));
}

asio::awaitable<std::expected<void, WsError>> WsConnection::send_text(std::string text) {
  return impl_->send(std::move(text), false);
}

asio::awaitable<std::expected<void, WsError>> WsConnection::send_binary(std::string bytes) {
  return impl_->send(std::move(bytes), true);
}

// Skips binary messages by reading on: for binary, binary, text "hi" the third pass returns "hi".
// The error and the close are tested first, since the message can be looked at only when both are
// ruled out.
asio::awaitable<std::expected<std::optional<std::string>, WsError>> WsConnection::receive() {
  for (;;) {
    auto got = co_await impl_->receive_message();
    if (!got) co_return std::unexpected(std::move(got).error());
    if (!*got) co_return std::optional<std::string>();
    if (!(*got)->binary) co_return std::move((*got)->data);
  }
}

// Hands back the inner awaitable without being a coroutine itself, so nothing is read until the
// caller awaits it.
asio::awaitable<std::expected<std::optional<WsMessage>, WsError>> WsConnection::receive_message() {
  return impl_->receive_message();
}

asio::awaitable<void> WsConnection::close() { return impl_->close(); }

}  // namespace corvane::net
