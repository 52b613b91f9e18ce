// The connection's side of a request under "/r/" (internal to webserver/,
// included by web_connection_impl.h only): the body, if any, is read here
// piece by piece and handed to the proxy through a small channel while the
// proxy runs as a task of its own; then its answer is written, its body as
// it comes from the other machine (with its length when it has one,
// chunked otherwise). Only this coroutine touches the connection.
#pragma once

#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "remote/proxy.h"
#include "runtime/mpsc.h"
#include "runtime/race.h"
#include "runtime/task.h"
#include "webserver/web_connection.h"

namespace corvane::webserver::detail {

// Pieces of the browser's body in flight between the connection and the
// remote request: enough to keep both sides busy, little to hold.
inline constexpr std::size_t kProxyPieces = 4;
inline constexpr std::size_t kProxyPiece = 64 * 1024;

// The body into `tx`; true when it was read to its end. A broken
// connection is passed on as an error piece, so the remote request fails
// too.
template <class Stream>
asio::awaitable<bool> pump_proxy_body(Stream& stream, beast::flat_buffer& buffer,
                                      http::request_parser<http::empty_body>& head_parser,
                                      runtime::Sender<net::BodyPiece> tx, bool* broken) {
  http::request_parser<http::buffer_body> parser{std::move(head_parser)};
  parser.body_limit(boost::none);  // the remote's own limit decides
  std::string piece(kProxyPiece, '\0');
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = piece.data();
    body.size = piece.size();
    tcp_of(stream).expires_after(kProgressTime);
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kUse);
    const std::size_t filled = piece.size() - parser.get().body().size;
    if (ec && ec != http::error::need_buffer) {
      *broken = true;
      (void)co_await tx.send(std::unexpected("the upload broke off: " + ec.message()));
      co_return false;
    }
    if (filled == 0) continue;
    // A closed channel: the remote has answered and wants no more.
    if (!co_await tx.send(std::string(piece.data(), filled))) co_return false;
  }
  co_return true;
}

// Writes the proxy's answer; false when the connection cannot go on.
template <class Stream>
asio::awaitable<bool> write_proxy_answer(std::shared_ptr<Server> server, Stream& stream, const Request& request,
                                         remote::ProxyResponse answer, unsigned version, bool keep_alive) {
  Response head;
  head.status = answer.status;
  for (auto& [name, value] : answer.headers) head.headers.push_back({name, value});
  server->router.add_token_cookie(request, head);
  Router::add_common_headers(head);
  http::response<http::empty_body> res{static_cast<http::status>(answer.status), version};
  for (const auto& h : head.headers) res.insert(h.name, h.value);
  const auto declared = answer.header("Content-Length");
  if (!answer.stream) {
    res.content_length(answer.body.size());
  } else if (!declared) {
    res.chunked(true);
  }
  res.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> serializer{res};
  tcp_of(stream).expires_after(kWriteTime);
  auto [eh, nh] = co_await http::async_write_header(stream, serializer, kUse);
  if (eh) co_return false;
  if (request.method == "HEAD") co_return !answer.stream;
  if (!answer.stream) co_return co_await write_body(stream, answer.body);

  const auto length = declared ? remote::read_length(*declared) : std::nullopt;
  std::uint64_t sent = 0;
  for (;;) {
    // The other machine's event stream would outlast a stop: it ends then.
    auto next = co_await runtime::race(answer.stream->next(), server->connections.stopped());
    if (next.index() == 1) co_return false;
    auto& piece = std::get<0>(next);
    // Status and head are out: a broken body can only end the connection.
    if (!piece) co_return false;
    if (!*piece) break;
    tcp_of(stream).expires_after(kProgressTime);
    const std::string frame = declared ? std::move(**piece) : chunk_of(**piece);
    auto [ew, nw] = co_await asio::async_write(stream, asio::buffer(frame), kUse);
    if (ew) co_return false;
    if (declared) sent += frame.size();
  }
  if (declared) co_return length&& sent == *length;
  tcp_of(stream).expires_after(kWriteTime);
  auto [el, nl] = co_await asio::async_write(stream, asio::buffer(kLastChunk), kUse);
  co_return !el;
}

// One request under "/r/"; false when the connection must end after it.
template <class Stream>
asio::awaitable<bool> serve_proxy(std::shared_ptr<Server> server, Stream& stream, beast::flat_buffer& buffer,
                                  http::request_parser<http::empty_body>& head_parser, const Request& request,
                                  unsigned version, bool keep_asked) {
  remote::ProxyRequest proxied;
  proxied.method = request.method;
  proxied.target = request.target;
  if (auto type = request.header("Content-Type")) proxied.content_type = std::string(*type);
  if (auto length = request.header("Content-Length")) proxied.content_length = std::string(*length);
  const bool has_body = !head_parser.is_done();
  std::optional<runtime::Sender<net::BodyPiece>> tx;
  if (has_body) {
    auto [sender, receiver] = runtime::bounded_channel<net::BodyPiece>(kProxyPieces);
    tx.emplace(std::move(sender));
    proxied.body.emplace(std::move(receiver));
  }
  const auto ex = co_await asio::this_coro::executor;
  auto task = runtime::spawn(ex, remote::under_r(server->state.directory, std::move(proxied)));
  bool body_read = !has_body;
  bool broken = false;
  if (tx) {
    body_read = co_await pump_proxy_body(stream, buffer, head_parser, std::move(*tx), &broken);
    tx.reset();
  }
  auto joined = co_await task.join();
  if (broken) co_return false;
  remote::ProxyResponse answer;
  if (joined) {
    answer = std::move(*joined);
  } else {
    answer.status = 500;
    answer.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    answer.body = "internal error";
  }
  const bool keep = keep_asked && body_read && !server->connections.stopping();
  const bool ok = co_await write_proxy_answer(server, stream, request, std::move(answer), version, keep);
  // The rest of a body the remote did not take is not read: let the
  // client read the answer before the connection goes.
  if (ok && !body_read) co_await linger_close(plain_of(stream));
  co_return ok&& keep;
}

}  // namespace corvane::webserver::detail
