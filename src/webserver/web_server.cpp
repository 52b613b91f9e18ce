#include "webserver/web_server.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <mutex>
#include <unordered_map>

#include "log/log.h"
#include "runtime/blocking.h"
#include "runtime/race.h"
#include "runtime/signal.h"
#include "runtime/task.h"
#include "runtime/clock.h"
#include "webserver/banner.h"
#include "webserver/router.h"
#include "webserver/socket_io.h"
#include "webserver/tls/local_ca.h"
#include "webserver/tls/local_names.h"
#include "webserver/tls/server_tls.h"
#include "util/text.h"
#include "webserver/web_state.h"

namespace corvane::webserver {
namespace {

// Past the body cap: an API client gets the JSON error shape it reads,
// naming the cap.
Response too_large(const Request& request, std::uint64_t limit) {
  if (!request.path().starts_with("/api/")) return Response::text(413, "request body too large");
  return Response::json(413, fmt::format("{{\"error\":\"request body too large (the limit is {} bytes)\"}}", limit));
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "corvane::web";
constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

// A client gets this long to send a request's header (also the idle
// limit of a kept-alive connection), then its body, and to take an answer.
constexpr auto kHeaderTime = 30s;
constexpr auto kBodyTime = 120s;
constexpr auto kWriteTime = 60s;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr auto kGrace = 3s;
constexpr auto kHandshakeTime = 10s;
constexpr auto kEventKeepAlive = 15s;
// The WebSocket limits: messages of 64 MiB at most.
constexpr std::size_t kSocketMessageMax = 64u << 20;

void say(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The open connections, so a stop can end the idle ones at once and wait
// for the rest.
class Connections {
 public:
  template <class Body>
  void spawn(const asio::any_io_executor& ex, Body body) {
    auto idle = std::make_shared<std::atomic<bool>>(true);
    std::lock_guard lock(mu_);
    const std::uint64_t id = next_id_++;
    // Held while spawning, so the task cannot leave before it is entered.
    live_.emplace(id, Entry{runtime::spawn(ex, body(idle, id)), idle});
  }
  void leave(std::uint64_t id) {
    std::optional<Entry> gone;  // released outside the lock
    std::lock_guard lock(mu_);
    if (auto it = live_.find(id); it != live_.end()) {
      gone.emplace(std::move(it->second));
      live_.erase(it);
    }
  }
  // No new requests on kept-alive connections; idle ones end now.
  void stop() {
    stopping_ = true;
    std::lock_guard lock(mu_);
    for (auto& [id, e] : live_) {
      if (e.idle->load()) e.task.abort();
    }
  }
  [[nodiscard]] bool stopping() const { return stopping_; }
  [[nodiscard]] std::size_t count() {
    std::lock_guard lock(mu_);
    return live_.size();
  }

 private:
  struct Entry {
    runtime::JoinHandle<void> task;
    std::shared_ptr<std::atomic<bool>> idle;
  };
  std::mutex mu_;  // guards live_ and next_id_; a leaf
  std::unordered_map<std::uint64_t, Entry> live_;
  std::uint64_t next_id_ = 0;
  std::atomic<bool> stopping_{false};
};

struct Server {
  Server(Router r, WebState s) : router(std::move(r)), state(std::move(s)) {}
  Router router;
  WebState state;
  Connections connections;
  std::unique_ptr<asio::ssl::context> tls;  // none: plain HTTP
};

Request head_of(const http::request<http::string_body>& h) {
  Request r;
  r.method = std::string(h.method_string());
  r.target = std::string(h.target());
  for (const auto& f : h) r.headers.push_back({std::string(f.name_string()), std::string(f.value())});
  return r;
}

http::response<http::string_body> to_beast(Response r, unsigned version, bool keep_alive, bool head) {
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

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// The TCP connection under a plain or TLS stream.
beast::tcp_stream& tcp_of(beast::tcp_stream& s) { return s; }
beast::tcp_stream& tcp_of(TlsStream& s) { return s.next_layer(); }

// One WebSocket as the socket session's source and sink. Every operation
// runs on the connection's strand.
template <class Stream>
class BeastSocket final : public SocketSource, public SocketSink {
 public:
  explicit BeastSocket(websocket::stream<Stream>& ws) : ws_(ws) {}

  runtime::Awaitable<std::optional<SocketFrame>> next() override {
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, kUse);
    if (ec) co_return std::nullopt;
    SocketFrame frame;
    frame.kind = ws_.got_text() ? SocketFrame::Kind::Text : SocketFrame::Kind::Binary;
    frame.data = beast::buffers_to_string(buffer.data());
    co_return frame;
  }

  runtime::Awaitable<bool> send_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), kUse);
    co_return !ec;
  }

  runtime::Awaitable<bool> send_ping() override {
    auto [ec] = co_await ws_.async_ping({}, kUse);
    co_return !ec;
  }

  runtime::Awaitable<void> close() override {
    auto [ec] = co_await ws_.async_close(websocket::close_code::normal, kUse);
    (void)ec;
  }

  void abandon() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  websocket::stream<Stream>& ws_;
};

template <class Stream>
asio::awaitable<void> serve_websocket(std::shared_ptr<Server> server, Stream stream,
                                      http::request<http::string_body> request, Response extra) {
  tcp_of(stream).expires_never();
  websocket::stream<Stream> ws(std::move(stream));
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHeaderTime;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  ws.set_option(timeouts);
  ws.set_option(websocket::stream_base::decorator([extra](websocket::response_type& res) {
    for (const auto& h : extra.headers) res.set(h.name, h.value);
  }));
  ws.read_message_max(kSocketMessageMax);
  auto [ec] = co_await ws.async_accept(request, kUse);
  if (ec) co_return;
  BeastSocket<Stream> io(ws);
  if (server->state.sockets) {
    co_await server->state.sockets(io, io);
  } else {
    co_await io.close();
  }
}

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
    auto [ew, nw] = co_await asio::async_write(stream, http::make_chunk(asio::buffer(data)), kUse);
    if (ew) co_return;
  }
  tcp_of(stream).expires_after(kWriteTime);
  auto [el, nl] = co_await asio::async_write(stream, http::make_chunk_last(), kUse);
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

// After refusing a request whose body is still coming, close so that the
// client reads the answer: a socket closed with unread input sends a reset,
// which can destroy the answer before the client has read it. So stop
// sending, then read and drop the rest for a short while.
asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(2s);
  std::vector<char> sink(64 * 1024);
  for (std::size_t total = 0; total < (64u << 20);) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), kUse);
    if (ec) break;
    total += n;
  }
}

// Requests one after another on one connection, until it closes, a
// request takes it over (a socket, the event stream) or the server stops.
// False once a socket took the stream away: the caller must not touch it.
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
      co_await linger_close(tcp_of(stream));
      co_return true;
    }
    if (parser.content_length() && *parser.content_length() > limit) {
      co_await write_plain(stream, too_large(request, limit), version, false, false, &ok);
      co_await linger_close(tcp_of(stream));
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
        co_await linger_close(tcp_of(stream));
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

asio::awaitable<void> serve_connection(std::shared_ptr<Server> server, tcp::socket socket,
                                       std::shared_ptr<std::atomic<bool>> idle, std::uint64_t id) {
  struct Leave {
    Server& s;
    std::uint64_t id;
    ~Leave() { s.connections.leave(id); }
  } leave{*server, id};
  beast::tcp_stream tcp(std::move(socket));
  beast::flat_buffer buffer;
  if (!server->tls) {
    if (!co_await serve_requests(server, tcp, buffer, *idle)) co_return;
    beast::error_code ignored;
    tcp.socket().shutdown(tcp::socket::shutdown_send, ignored);
    co_return;
  }
  TlsStream stream(std::move(tcp), *server->tls);
  // A handshake that does not finish in time is dropped.
  stream.next_layer().expires_after(kHandshakeTime);
  auto [eh] = co_await stream.async_handshake(asio::ssl::stream_base::server, kUse);
  if (eh) co_return;
  // A moved-from TLS stream has no state left to shut down.
  if (!co_await serve_requests(server, stream, buffer, *idle)) co_return;
  stream.next_layer().expires_after(kHandshakeTime);
  auto [es] = co_await stream.async_shutdown(kUse);
  (void)es;
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server, tcp::acceptor& acceptor) {
  const auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kUse);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: the listener itself is fine.
      log::warn(kTarget, "accept failed: {}", ec.message());
      co_await runtime::sleep(100ms);
      continue;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    server->connections.spawn(ex, [&](std::shared_ptr<std::atomic<bool>> idle, std::uint64_t id) {
      return serve_connection(server, std::move(socket), std::move(idle), id);
    });
  }
}

// The CA certificate, to install on the devices that open this server.
// Only read: the start made it, and a CA made here would not be the one
// this server's leaf chains to.
Response ca_cert_response(const std::filesystem::path& dir) {
  auto ca = tls::load_ca(dir);
  if (!ca) return Response::text(500, "CA certificate unavailable: " + ca.error().full());
  Response r = Response::with(200, "application/x-x509-ca-cert", ca->cert_pem);
  r.headers.push_back({"Content-Disposition", "attachment; filename=\"corvane-ca.crt\""});
  return r;
}

std::vector<std::string> host_names(const boot::WebLaunch& launch) {
  std::vector<std::string> names = launch.tls_names;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    names.emplace_back(host);
    names.push_back(std::string(host) + ".local");
  }
  return names;
}

}  // namespace

runtime::Awaitable<std::expected<void, util::Error>> run_web(boot::WebLaunch launch, SessionStarter start) {
  using Result = std::expected<void, util::Error>;
  const auto ex = co_await asio::this_coro::executor;
  // Sessions run on the whole pool, not on this task's strand.
  auto pool = ex;
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) pool = strand->get_inner_executor();
  auto state = make_web_state(launch, std::move(start), pool);
  if (!state) co_return std::unexpected(util::Error(std::move(state.error())));

  // Watch for Ctrl-C before anything is printed, so an early one counts; a
  // stop request or a closed terminal ends the server the same way.
  auto signals = runtime::SignalWatch::create(ex, {SIGINT, SIGTERM, SIGHUP});
  if (!signals) co_return std::unexpected(util::Error(signals.error().message));

  beast::error_code ec;
  const auto address = asio::ip::make_address(launch.bind.ip, ec);
  if (ec) co_return std::unexpected(util::Error(ec.message()));
  const tcp::endpoint endpoint(address, launch.bind.port);
  tcp::acceptor acceptor(ex);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Port 0 binds a free port: the banner and the Host check use that one.
  config::SocketAddress bound = launch.bind;
  if (!ec) bound.port = acceptor.local_endpoint(ec).port();

  // HTTPS: the local CA (made on first use) signs a fresh leaf for every
  // name of this machine; its lines come before a bind failure's text.
  std::unique_ptr<asio::ssl::context> tls;
  std::optional<std::filesystem::path> tls_dir;
  if (launch.tls) {
    auto dir = tls::default_tls_dir();
    if (!dir) co_return std::unexpected(std::move(dir.error()));
    const auto names = tls::local_sans(bound, launch.tls_names);
    auto context = tls::server_config(*dir, names);
    if (!context) co_return std::unexpected(std::move(context.error()));
    tls = std::make_unique<asio::ssl::context>(context->release());
    tls_dir = *dir;
    say(start_banner(bound, launch.token, true, isatty(STDERR_FILENO) == 1));
    say(fmt::format("📲 Install the CA on your phone once: https://{}:{}/corvane-ca.crt", tls::primary_lan_host(bound),
                    bound.port));
    say("   iOS: after installing, enable it under Settings → General → About → Certificate Trust Settings.");
    say(fmt::format("   CA stored at {}", util::display_path(*dir)));
    auto fingerprint = tls::ca_fingerprint(*dir);
    if (!fingerprint) co_return std::unexpected(std::move(fingerprint.error()));
    say("🔑 CA fingerprint: " + *fingerprint);
  }
  if (ec == asio::error::address_in_use) co_return std::unexpected(util::Error(format_addr_in_use(launch.bind)));
  if (ec) co_return std::unexpected(util::Error(ec.message()));

  RouterOptions options(RequestGuard(bound, host_names(launch), launch.tls));
  options.token = launch.token;
  options.tls = launch.tls;
  options.sessions = state->deps != nullptr;
  options.notifications = state->turn_end.has_value();
  options.conversations = state->conversations;
  if (state->settings_facts) {
    state->settings_facts->bind = bound.to_string();
    state->settings_facts->tls_dir = tls_dir;
  }
  options.settings = state->settings;
  options.system = state->system;
  options.upload_body_limit = state->upload_body_limit;
  options.uploads = state->uploads;
  options.upload_head = state->upload_head;
  if (tls_dir) options.ca_cert = [dir = *tls_dir](const Request&) { return ca_cert_response(dir); };
  auto server = std::make_shared<Server>(Router(std::move(options)), std::move(*state));
  server->tls = std::move(tls);
  start_reaper(server->state, ex);

  if (!launch.tls) say(start_banner(bound, launch.token, false, isatty(STDERR_FILENO) == 1));
  const auto getenv = boot::process_getenv();
  if (should_open_browser(bound, getenv)) open_browser(entry_url(bound, launch.token, launch.tls));

  auto served = co_await runtime::race(accept_loop(server, acceptor), signals->wait());
  (void)served;
  beast::error_code ignored;
  acceptor.close(ignored);
  server->connections.stop();
  const auto deadline = std::chrono::steady_clock::now() + kGrace;
  while (server->connections.count() > 0 && std::chrono::steady_clock::now() < deadline) {
    co_await runtime::sleep(20ms);
  }
  co_return Result{};
}

}  // namespace corvane::webserver
