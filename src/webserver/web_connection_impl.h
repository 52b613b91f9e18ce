// The request loop of web_connection.h, for the two units that instantiate
// it (web_connection_tcp.cpp and web_connection_tls.cpp); nothing else
// includes this.
#pragma once

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "log/log.h"
#include "runtime/blocking.h"
#include "runtime/clock.h"
#include "runtime/race.h"
#include "util/text.h"
#include "webserver/web_connection.h"

namespace corvane::webserver::detail {

// Past the body cap: an API client gets the JSON error shape it reads,
// naming the cap.
inline Response too_large(const Request& request, std::uint64_t limit) {
  if (!request.path().starts_with("/api/")) return Response::text(413, "request body too large");
  return Response::json(413, fmt::format("{{\"error\":\"request body too large (the limit is {} bytes)\"}}", limit));
}

inline Request head_of(const http::request<http::string_body>& h) {
  Request r;
  r.method = std::string(h.method_string());
  r.target = std::string(h.target());
  for (const auto& f : h) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return r;
}

inline http::response<http::string_body> to_beast(Response r, unsigned version, bool keep_alive, bool head) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), version};
  // A route that gave the length keeps its place among the headers (file
  // routes send theirs in a fixed order); the rest get it from the body.
  const bool has_length = r.header("Content-Length") == std::to_string(r.body.size());
  for (auto& h : r.headers) res.insert(h.name, h.value);
  res.keep_alive(keep_alive);
  if (head) {
    if (!has_length) res.content_length(r.body.size());
  } else {
    res.body() = std::move(r.body);
    if (!has_length) res.prepare_payload();
  }
  return res;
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

template <class Stream>
asio::awaitable<void> serve_events(std::shared_ptr<Server> server, Stream& stream, unsigned version,
                                   Response extra) {
  auto rx = server->state.turn_end->subscribe();
  http::response<http::empty_body> res{http::status::ok, version};
  for (const auto& h : extra.headers) res.set(h.name, h.value);
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.chunked(true);
  http::response_serializer<http::empty_body> serializer{res};
  tcp_of(stream).expires_after(kWriteTime);
  auto [eh, nh] = co_await http::async_write_header(stream, serializer, kUse);
  if (eh) co_return;
  for (;;) {
    auto got = co_await runtime::race(rx.receive(), runtime::sleep(kEventKeepAlive));
    std::string data = ":\n\n";
    if (got.index() == 0) {
      auto& notice = std::get<0>(got);
      if (!notice) {
        if (notice.error().code == runtime::BroadcastError::Code::Closed) break;
        log::debug(kTarget, "turn-end feed: dropped {} event(s) for a slow client", notice.error().skipped);
        continue;
      }
      data = "data: " + state::to_json_text(*notice) + "\n\n";
    }
    tcp_of(stream).expires_after(kWriteTime);
    const std::string chunk = chunk_of(data);
    auto [ew, nw] = co_await asio::async_write(stream, asio::buffer(chunk), kUse);
    if (ew) co_return;
  }
  tcp_of(stream).expires_after(kWriteTime);
  auto [el, nl] = co_await asio::async_write(stream, asio::buffer(kLastChunk), kUse);
  (void)el;
}

template <class Stream>
asio::awaitable<void> write_plain(Stream& stream, Response response, unsigned version, bool keep_alive,
                                  bool head, bool* ok) {
  Router::add_common_headers(response);
  auto res = to_beast(std::move(response), version, keep_alive, head);
  tcp_of(stream).expires_after(kWriteTime);
  auto [ec, n] = co_await http::async_write(stream, res, kUse);
  *ok = !ec;
}

template <class Stream>
asio::awaitable<bool> serve_requests(std::shared_ptr<Server> server, Stream& stream, beast::flat_buffer& buffer,
                                     std::atomic<bool>& idle) {
  for (;;) {
    idle.store(true);
    if (server->connections.stopping()) break;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The cap depends on the route: set once the header is in.
    parser.body_limit(boost::none);
    tcp_of(stream).expires_after(kHeaderTime);
    auto [eh, nh] = co_await http::async_read_header(stream, buffer, parser, kUse);
    if (eh) break;
    idle.store(false);
    Request request = head_of(parser.get());
    const unsigned version = parser.get().version();
    const std::uint64_t limit = server->router.body_limit(request);
    bool ok = false;
    if (auto early = server->router.early_answer(request)) {
      Router::add_common_headers(*early);
      co_await write_plain(stream, std::move(*early), version, false, false, &ok);
      co_await linger_close(plain_of(stream));
      co_return true;
    }
    if (parser.content_length() && *parser.content_length() > limit) {
      co_await write_plain(stream, too_large(request, limit), version, false, false, &ok);
      co_await linger_close(plain_of(stream));
      co_return true;
    }
    parser.body_limit(limit);
    if (!parser.is_done()) {
      if (auto expect = request.header("Expect"); expect && util::iequals_ascii(*expect, "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        tcp_of(stream).expires_after(kWriteTime);
        auto [ec, n] = co_await http::async_write(stream, go_on, kUse);
        if (ec) break;
      }
      tcp_of(stream).expires_after(kBodyTime);
      auto [eb, nb] = co_await http::async_read(stream, buffer, parser, kUse);
      if (eb == http::error::body_limit) {
        co_await write_plain(stream, too_large(request, limit), version, false, false, &ok);
        co_await linger_close(plain_of(stream));
        co_return true;
      }
      if (eb) break;
    }
    request.body = std::move(parser.get().body());
    Routed routed = server->router.route(request);
    if (routed.takeover == Takeover::Blocking && routed.blocking) {
      Response answer = co_await runtime::spawn_blocking(std::move(routed.blocking));
      for (auto& h : routed.response.headers) answer.set(h.name, std::move(h.value));
      routed.response = std::move(answer);
    }
    if (routed.takeover == Takeover::WebSocket) {
      Router::add_common_headers(routed.response);
      co_await serve_websocket(server, std::move(stream), parser.release(), std::move(routed.response));
      co_return false;
    }
    if (routed.takeover == Takeover::NotifyStream) {
      Router::add_common_headers(routed.response);
      co_await serve_events(server, stream, version, std::move(routed.response));
      break;
    }
    const bool keep = parser.get().keep_alive() && !server->connections.stopping();
    co_await write_plain(stream, std::move(routed.response), version, keep, request.method == "HEAD", &ok);
    if (!ok || !keep) break;
  }
  co_return true;
}

}  // namespace corvane::webserver::detail
