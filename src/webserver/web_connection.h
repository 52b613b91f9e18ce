// One connection of the web server (internal to webserver/): the server's
// shared parts, the open connections, and the request loop and WebSocket
// upgrade over a plain TCP or a TLS stream.
//
// The two loops are templates over the stream, defined and explicitly
// instantiated once per stream type in units of their own
// (web_connection_tcp.cpp, web_connection_tls.cpp, socket_upgrade_tcp.cpp,
// socket_upgrade_tls.cpp): Beast's HTTP and WebSocket code for both stream
// types in one unit took minutes to compile. Only those units and
// web_server.cpp include this.
//
// Threads: a connection's loop runs on its own task; Connections may be
// used from any thread.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/erased_stream.h"
#include "runtime/cancellation_token.h"
#include "runtime/task.h"
#include "webserver/head_limit.h"
#include "webserver/http_message.h"
#include "webserver/router.h"
#include "webserver/web_state.h"

namespace boost::asio::ssl {
class context;
}
namespace boost::beast {
template <class NextLayer>
class ssl_stream;
}

namespace corvane::webserver::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

inline constexpr std::string_view kTarget = "corvane::web";
inline constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

// A client gets this long to send a request's header (also the idle
// limit of a kept-alive connection). Bodies and answers have no limit on
// their whole length, only on progress: a transfer that moves no byte for
// kProgressTime ends (a slow phone still gets a large file).
inline constexpr auto kHeaderTime = 30s;
inline constexpr auto kProgressTime = 30s;
inline constexpr auto kWriteTime = kProgressTime;
inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// Bodies go to disk or out of a file in pieces of this size, so a
// transfer holds this much whatever its length.
inline constexpr std::size_t kPiece = 256 * 1024;
// Connections reading a request body at one time; one more is answered
// 503 at once. Each holds at most a body of the small cap or a piece.
inline constexpr std::size_t kBodyReaders = 32;
inline constexpr auto kHandshakeTime = 10s;
inline constexpr auto kEventKeepAlive = 15s;
// The WebSocket limits: messages of 64 MiB at most.
inline constexpr std::size_t kSocketMessageMax = 64u << 20;

using TcpStream = net::ErasedStream<beast::tcp_stream>;
using TlsStream = net::ErasedStream<beast::ssl_stream<TcpStream>>;

// The open connections, so a stop can end the waiting ones at once and
// wait for the rest, and the heads they wait for within HeadLimit's caps.
// A connection waits for a head from its start (its TLS handshake too)
// and again between the requests of a kept-alive connection.
class Connections {
 public:
  explicit Connections(HeadCaps caps) : heads_(caps) {}

  // Starts body(id) as connection `id` from address `peer`; it waits for
  // its head from now on.
  template <class Body>
  void spawn(const asio::any_io_executor& ex, std::string_view peer, Body body) {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu_);
      id = next_id_++;
      close_waiting(heads_.enter(id, peer));
      live_.emplace(id, Entry{std::nullopt, std::string(peer)});
    }
    // Outside the lock: the task may run on this thread at once, up to
    // its first wait, and it uses these members.
    auto task = runtime::spawn(ex, body(id));
    std::lock_guard lock(mu_);
    const auto it = live_.find(id);
    if (it == live_.end()) return;  // over already
    if (it->second.closed) task.abort();
    it->second.task.emplace(std::move(task));
  }
  void leave(std::uint64_t id) {
    std::optional<Entry> gone;  // released outside the lock
    std::lock_guard lock(mu_);
    heads_.leave(id);
    if (auto it = live_.find(id); it != live_.end()) {
      gone.emplace(std::move(it->second));
      live_.erase(it);
    }
  }
  // Connection `id` waits for its next head; false when it must end
  // instead (the server stops, or it was closed to make room).
  [[nodiscard]] bool await_head(std::uint64_t id) {
    std::lock_guard lock(mu_);
    const auto it = live_.find(id);
    if (stopping_ || it == live_.end() || it->second.closed) return false;
    close_waiting(heads_.enter(id, it->second.peer));
    return true;
  }
  // Connection `id` has its head; false when it was closed meanwhile.
  [[nodiscard]] bool got_head(std::uint64_t id) {
    std::lock_guard lock(mu_);
    const auto it = live_.find(id);
    if (it == live_.end() || it->second.closed) return false;
    heads_.leave(id);
    return true;
  }
  // No new requests on kept-alive connections; waiting ones end now, and
  // event streams and sockets are told to end (stopped()).
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      close_waiting(heads_.all());
    }
    stop_.cancel();
  }
  [[nodiscard]] bool stopping() const {
    std::lock_guard lock(mu_);
    return stopping_;
  }
  // Completes once the server stops.
  [[nodiscard]] runtime::Wait<void> stopped() const { return stop_.cancelled(); }
  [[nodiscard]] std::size_t count() const {
    std::lock_guard lock(mu_);
    return live_.size();
  }

 private:
  struct Entry {
    std::optional<runtime::JoinHandle<void>> task;  // none until spawn has it
    std::string peer;
    bool closed = false;
  };
  // REQUIRES: mu_ held.
  void close_waiting(const std::vector<std::uint64_t>& ids) {
    for (const std::uint64_t id : ids) {
      heads_.leave(id);
      if (auto it = live_.find(id); it != live_.end()) {
        it->second.closed = true;
        if (it->second.task) it->second.task->abort();
      }
    }
  }
  mutable std::mutex mu_;  // guards all but stop_; a leaf
  std::unordered_map<std::uint64_t, Entry> live_;
  HeadLimit heads_;
  std::uint64_t next_id_ = 0;
  bool stopping_ = false;
  runtime::CancellationToken stop_;
};

// Made and ended in web_server.cpp, where the TLS context is complete.
struct Server {
  Server(Router r, WebState s, HeadCaps caps);
  ~Server();
  Router router;
  WebState state;
  Connections connections;
  std::unique_ptr<asio::ssl::context> tls;  // none: plain HTTP
  std::atomic<std::size_t> body_readers{0};
};

// The timed TCP stream under a plain or TLS stream: its expiry limits
// every read and write above it.
template <class Stream>
beast::tcp_stream& tcp_of(Stream& s) {
  return beast::get_lowest_layer(s);
}
// The plain stream itself, under TLS the one below it.
inline TcpStream& plain_of(TcpStream& s) { return s; }
template <class Stream>
TcpStream& plain_of(Stream& s) {
  return s.next_layer().next_layer();
}

// Requests one after another on one connection, until it closes, a
// request takes it over (a socket, the event stream) or the server stops.
// False once a socket took the stream away: the caller must not touch it.
// For TcpStream and TlsStream.
template <class Stream>
asio::awaitable<bool> serve_requests(std::shared_ptr<Server> server, Stream& stream, beast::flat_buffer& buffer,
                                     std::uint64_t id);

// Accepts the upgrade `request` asked for, with `extra`'s headers on the
// answer, and hands the socket to the server's socket handler until it is
// over. For TcpStream and TlsStream.
template <class Stream>
asio::awaitable<void> serve_websocket(std::shared_ptr<Server> server, Stream stream,
                                      http::request<http::string_body> request, Response extra);

}  // namespace corvane::webserver::detail
