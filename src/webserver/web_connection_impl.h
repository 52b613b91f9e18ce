// The request loop of web_connection.h, for the two units that instantiate
// it (web_connection_tcp.cpp and web_connection_tls.cpp); nothing else
// includes this.
#pragma once

#include <unistd.h>

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log/log.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "runtime/race.h"
#include "util/text.h"
#include "webserver/upload_handlers.h"
#include "webserver/web_connection.h"

namespace corvane::webserver::detail {

template <class Body>
Request head_of(const http::request<Body>& h) {
  Request r;
  r.method = std::string(h.method_string());
  r.target = std::string(h.target());
  for (const auto& f : h) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return r;
}

// After refusing a request whose body is still coming, close so that the
// client reads the answer: a socket closed with unread input sends a reset,
// which can destroy the answer before the client has read it. So stop
// sending, then read and drop the rest for a short while.
inline asio::awaitable<void> linger_close(TcpStream& stream) {
  beast::error_code ignored;
  tcp_of(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  tcp_of(stream).expires_after(2s);
  std::vector<char> sink(64 * 1024);
  for (std::size_t total = 0; total < (64u << 20);) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUse);
    if (ec) break;
    total += n;
  }
}

// The chunked coding's frames, written as one text each: Beast's chunk
// buffers over a TLS stream were most of this unit's compile time.
inline std::string chunk_of(std::string_view data) {
  std::string chunk = fmt::format("{:x}\r\n", data.size());
  chunk.append(data);
  chunk.append("\r\n");
  return chunk;
}
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The turn-end notices as events, a comment every kEventKeepAlive without
// one; over once the feed closes.
class TurnEndFeed final : public EventFeed {
 public:
  explicit TurnEndFeed(runtime::BroadcastReceiver<state::TurnEnd> rx) : rx_(std::move(rx)) {}

  runtime::Awaitable<std::optional<std::string>> next() override {
    for (;;) {
      auto got = co_await runtime::race(rx_.receive(), runtime::sleep(kEventKeepAlive));
      if (got.index() == 1) co_return std::string(":\n\n");
      auto& notice = std::get<0>(got);
      if (notice) co_return "data: " + state::to_json_text(*notice) + "\n\n";
      if (notice.error().code == runtime::BroadcastError::Code::Closed) co_return std::nullopt;
      log::debug(kTarget, "turn-end feed: dropped {} event(s) for a slow client", notice.error().skipped);
    }
  }

 private:
  runtime::BroadcastReceiver<state::TurnEnd> rx_;
};

// A feed's text until it ends, the client goes or the server stops (a
// stop ends it at once, with its last chunk). A HEAD gets the head alone,
// on a connection kept when `keep`; a feed's connection is not, and says
// so. True when the connection may serve its next request.
template <class Stream>
asio::awaitable<bool> serve_feed(Stream& stream, const Connections& connections, unsigned version, Response extra,
                                 bool head, bool keep, std::shared_ptr<EventFeed> feed) {
  http::response<http::empty_body> res{http::status::ok, version};
  for (const auto& h : extra.headers) res.set(h.name, h.value);
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.chunked(true);
  res.keep_alive(head && keep);
  http::response_serializer<http::empty_body> serializer{res};
  tcp_of(stream).expires_after(kWriteTime);
  auto [eh, nh] = co_await http::async_write_header(stream, serializer, kUse);
  if (eh) co_return false;
  if (head) co_return keep;
  for (;;) {
    auto piece = co_await runtime::race(feed->next(), connections.stopped());
    if (piece.index() == 1 || !std::get<0>(piece)) break;
    tcp_of(stream).expires_after(kWriteTime);
    const std::string chunk = chunk_of(*std::get<0>(piece));
    auto [ew, nw] = co_await asio::async_write(stream, asio::buffer(chunk), kUse);
    if (ew) co_return false;
  }
  tcp_of(stream).expires_after(kWriteTime);
  auto [el, nl] = co_await asio::async_write(stream, asio::buffer(kLastChunk), kUse);
  (void)el;
  co_return false;
}

// The answer to a request head the parser refused; none when the client
// only went away or stalled (nothing to answer then).
inline std::optional<Response> head_error_answer(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return Response::text(431, "request header too large");
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec.category() == make_error_code(http::error::bad_method).category()) {
    return Response::text(400, "malformed request");
  }
  return std::nullopt;
}

// A Transfer-Encoding other than plain "chunked": the parser would take
// the body for none at all and read it as the next request.
inline bool unknown_transfer_coding(const Request& head) {
  for (const auto& h : head.headers) {
    if (util::iequals_ascii(h.name, "Transfer-Encoding") &&
        !util::iequals_ascii(util::trim_blanks(h.value), "chunked")) {
      return true;
    }
  }
  return false;
}

// A file body, kPiece bytes at a time, each piece read on the blocking pool
// and given kProgressTime to leave.
template <class Stream>
asio::awaitable<bool> write_file_body(Stream& stream, const util::Fd& file, std::uint64_t length) {
  std::string piece;
  for (std::uint64_t sent = 0; sent < length;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - sent));
    piece.resize(want);
    const auto offset = static_cast<off_t>(sent);
    auto got = co_await runtime::spawn_blocking([&] { return ::pread(file.get(), piece.data(), want, offset); });
    // A file cut short after its length was sent: the connection ends, the
    // client sees a short body rather than a wrong one.
    if (got <= 0) co_return false;
    tcp_of(stream).expires_after(kProgressTime);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(piece.data(), static_cast<std::size_t>(got)), kUse);
    if (ec) co_return false;
    sent += static_cast<std::uint64_t>(got);
  }
  co_return true;
}

// A body from memory, kPiece bytes at a time, each given kProgressTime.
template <class Stream>
asio::awaitable<bool> write_body(Stream& stream, std::string_view body) {
  while (!body.empty()) {
    const std::size_t n = std::min(body.size(), kPiece);
    tcp_of(stream).expires_after(kProgressTime);
    auto [ec, wrote] = co_await asio::async_write(stream, asio::buffer(body.data(), n), kUse);
    if (ec) co_return false;
    body.remove_prefix(n);
  }
  co_return true;
}

// The answer: its head, then its body in pieces (none for HEAD). A route
// that gave the length keeps its place among the headers (file routes send
// theirs in a fixed order); the rest get it from the body.
template <class Stream>
asio::awaitable<void> write_plain(Stream& stream, Response response, unsigned version, bool keep_alive, bool head,
                                  bool* ok) {
  Router::add_common_headers(response);
  const std::uint64_t length = response.body_file ? response.body_length : response.body.size();
  http::response<http::empty_body> res{static_cast<http::status>(response.status), version};
  for (auto& h : response.headers) res.insert(h.name, h.value);
  if (!response.header("Content-Length")) res.content_length(length);
  res.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> serializer{res};
  tcp_of(stream).expires_after(kWriteTime);
  auto [ec, n] = co_await http::async_write_header(stream, serializer, kUse);
  *ok = !ec;
  if (!*ok || head) co_return;
  if (response.body_file) {
    *ok = co_await write_file_body(stream, response.body_file, response.body_length);
  } else {
    *ok = co_await write_body(stream, response.body);
  }
}

// Answers and ends the connection: what is left of the request is not read.
template <class Stream>
asio::awaitable<void> refuse(Stream& stream, Response answer, unsigned version) {
  bool ok = false;
  co_await write_plain(stream, std::move(answer), version, false, false, &ok);
  co_await linger_close(plain_of(stream));
}

// One of kBodyReaders places, given back when dropped.
class BodySlot {
 public:
  explicit BodySlot(std::atomic<std::size_t>& count) : count_(count) {
    held_ = count_.fetch_add(1) < kBodyReaders;
    if (!held_) count_.fetch_sub(1);
  }
  ~BodySlot() {
    if (held_) count_.fetch_sub(1);
  }
  BodySlot(const BodySlot&) = delete;
  BodySlot& operator=(const BodySlot&) = delete;
  [[nodiscard]] bool held() const { return held_; }

 private:
  std::atomic<std::size_t>& count_;
  bool held_ = false;
};

// An upload's body straight into the store, a piece at a time: the answer
// for the client, or none when the connection broke (nothing is kept).
template <class Stream>
asio::awaitable<std::optional<Response>> stream_upload(Stream& stream, beast::flat_buffer& buffer,
                                                       http::request_parser<http::empty_body>& head_parser,
                                                       const state::UploadStore& store, const UploadPlan& plan) {
  using Stored = std::expected<storage::Attachment, state::AttachError>;
  auto opened = co_await runtime::spawn_blocking(
      [&] { return state::UploadWriter::open(store, plan.convo, plan.name, plan.declared); });
  if (!opened) co_return upload_outcome(Stored(std::unexpected(std::move(opened.error()))));
  // Dropped on the blocking pool: a failed upload's staging folder is removed there.
  auto writer = std::make_unique<state::UploadWriter>(std::move(*opened));
  http::request_parser<http::buffer_body> parser{std::move(head_parser)};
  parser.body_limit(boost::none);  // the writer caps it
  std::string piece(kPiece, '\0');
  for (bool done = parser.is_done(); !done;) {
    std::size_t filled = 0;
    while (filled < piece.size() && !parser.is_done() && filled < writer->room()) {
      auto& body = parser.get().body();
      body.data = piece.data() + filled;
      body.size = piece.size() - filled;
      tcp_of(stream).expires_after(kProgressTime);
      auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kUse);
      filled = piece.size() - parser.get().body().size;
      if (ec == http::error::need_buffer) continue;
      if (ec) {
        co_await runtime::spawn_blocking([&] { writer.reset(); });
        co_return std::nullopt;
      }
    }
    done = parser.is_done();
    auto wrote =
        co_await runtime::spawn_blocking([&] { return writer->write(std::string_view(piece.data(), filled)); });
    if (!wrote) {
      co_await runtime::spawn_blocking([&] { writer.reset(); });
      co_return upload_outcome(Stored(std::unexpected(std::move(wrote.error()))));
    }
  }
  auto stored = co_await runtime::spawn_blocking([&] { return writer->finish(); });
  co_await runtime::spawn_blocking([&] { writer.reset(); });
  co_return upload_outcome(stored);
}

// A body of at most `limit` bytes into `parser`, with progress limits. An
// error code when the connection broke or the body is over the cap.
template <class Stream>
asio::awaitable<beast::error_code> read_small_body(Stream& stream, beast::flat_buffer& buffer,
                                                   http::request_parser<http::string_body>& parser) {
  while (!parser.is_done()) {
    tcp_of(stream).expires_after(kProgressTime);
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kUse);
    if (ec) co_return ec;
  }
  co_return beast::error_code{};
}

}  // namespace corvane::webserver::detail

#include "webserver/proxy_connection_impl.h"

namespace corvane::webserver::detail {

template <class Stream>
asio::awaitable<bool> serve_requests(std::shared_ptr<Server> server, Stream& stream, beast::flat_buffer& buffer,
                                     std::uint64_t id) {
  for (;;) {
    if (!server->connections.await_head(id)) break;
    http::request_parser<http::empty_body> head_parser;
    head_parser.header_limit(kHeaderLimit);
    // The cap depends on the route: set once the header is in.
    head_parser.body_limit(boost::none);
    tcp_of(stream).expires_after(kHeaderTime);
    auto [eh, nh] = co_await http::async_read_header(stream, buffer, head_parser, kUse);
    if (eh) {
      if (auto answer = head_error_answer(eh)) co_await refuse(stream, std::move(*answer), 11);
      break;
    }
    if (!server->connections.got_head(id)) break;
    Request request = head_of(head_parser.get());
    const unsigned version = head_parser.get().version();
    // Everything the head decides is decided before a body byte is read.
    if (unknown_transfer_coding(request)) {
      co_await refuse(stream, Response::text(501, "unsupported transfer encoding"), version);
      co_return true;
    }
    if (auto refused = server->router.check_head(request)) {
      co_await refuse(stream, std::move(*refused), version);
      co_return true;
    }
    const bool has_body = !head_parser.is_done();
    if (has_body && !Router::takes_body(request)) {
      // The route has no use for the body: answered without it, then closed.
      Routed routed = server->router.route(request);
      if (routed.takeover != Takeover::None) routed.response = Response::text(400, "unexpected request body");
      co_await refuse(stream, std::move(routed.response), version);
      co_return true;
    }
    std::optional<BodySlot> slot;
    if (has_body) {
      slot.emplace(server->body_readers);
      if (!slot->held()) {
        Response busy = Response::text(503, "server busy, try again");
        busy.set("Retry-After", "1");
        co_await refuse(stream, std::move(busy), version);
        co_return true;
      }
      if (auto expect = request.header("Expect"); expect && util::iequals_ascii(*expect, "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        tcp_of(stream).expires_after(kWriteTime);
        auto [ec, n] = co_await http::async_write(stream, go_on, kUse);
        if (ec) break;
      }
    }
    const bool keep_asked = head_parser.get().keep_alive();
    Routed routed;
    std::optional<http::request<http::string_body>> upgrade;
    const auto& store = server->state.upload_store;
    if (remote::is_proxy_path(request.path())) {
      if (!co_await serve_proxy(server, stream, buffer, head_parser, request, version, keep_asked)) break;
      continue;
    }
    if (store && request.path() == "/api/uploads" && request.method == "POST") {
      auto checked =
          check_upload(*store, {request.query(), request.header("Content-Type"), request.header("Content-Length")});
      if (auto* refused = std::get_if<Response>(&checked)) {
        co_await refuse(stream, std::move(*refused), version);
        co_return true;
      }
      auto answer = co_await stream_upload(stream, buffer, head_parser, *store, std::get<UploadPlan>(checked));
      if (!answer) break;
      if (answer->status != 200) {
        // The rest of a refused body is not read.
        co_await refuse(stream, std::move(*answer), version);
        co_return true;
      }
      routed.response = std::move(*answer);
      server->router.add_token_cookie(request, routed.response);
    } else {
      http::request_parser<http::string_body> parser{std::move(head_parser)};
      const std::uint64_t limit = server->router.body_limit(request);
      parser.body_limit(limit);
      if (has_body) {
        const auto eb = co_await read_small_body(stream, buffer, parser);
        if (eb == http::error::body_limit) {
          co_await refuse(stream, too_large(request, limit), version);
          co_return true;
        }
        if (eb) break;
      }
      slot.reset();
      request.body = std::move(parser.get().body());
      routed = server->router.route(request);
      if (routed.takeover == Takeover::WebSocket) upgrade.emplace(parser.release());
    }
    if (routed.takeover == Takeover::Blocking && routed.blocking) {
      Response answer = co_await runtime::spawn_blocking(std::move(routed.blocking));
      for (auto& h : routed.response.headers) answer.set(h.name, std::move(h.value));
      routed.response = std::move(answer);
    }
    if (routed.takeover == Takeover::Async && routed.async) {
      Response answer = co_await routed.async();
      for (auto& h : routed.response.headers) answer.set(h.name, std::move(h.value));
      routed.response = std::move(answer);
    }
    const bool keep = keep_asked && !server->connections.stopping();
    if (routed.takeover == Takeover::Events && routed.events) {
      Router::add_common_headers(routed.response);
      const bool kept = co_await serve_feed(stream, server->connections, version, std::move(routed.response),
                                            request.method == "HEAD", keep, std::move(routed.events));
      if (!kept) break;
      continue;
    }
    if (routed.takeover == Takeover::WebSocket && upgrade) {
      Router::add_common_headers(routed.response);
      co_await serve_websocket(server, std::move(stream), std::move(*upgrade), std::move(routed.response));
      co_return false;
    }
    if (routed.takeover == Takeover::NotifyStream) {
      Router::add_common_headers(routed.response);
      auto feed = std::make_shared<TurnEndFeed>(server->state.turn_end->subscribe());
      const bool kept = co_await serve_feed(stream, server->connections, version, std::move(routed.response),
                                            request.method == "HEAD", keep, std::move(feed));
      if (!kept) break;
      continue;
    }
    bool ok = false;
    co_await write_plain(stream, std::move(routed.response), version, keep, request.method == "HEAD", &ok);
    if (!ok || !keep) break;
  }
  co_return true;
}

}  // namespace corvane::webserver::detail
