/*
 * Serves HTTP/1.1 on a loopback port, over TLS when given an identity, recording the requests it
 * reads and answering them from handlers looked up by path. The network side runs as coroutines on
 * one thread owned by Impl: accept_loop starts a connection for each client, which passes through
 * the handshake into serve, and serve records a request, calls its handler and hands the Reply to
 * write_reply. Test threads share the routes, the recorded requests and the count of closed
 * connections with that thread under mu, and changed wakes those waiting for either number to
 * grow. A path without a route when its request arrives is answered with 404.
 */
#include "testing/http_test_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace corvane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which a plain char may
    // hold.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 404: return "Not Found";
    default: return "Status";
  }
}

// Uses only the low four bits, so hex() can pass its whole remaining number.
char hex_digit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// Builds the digits from the lowest up, each put in front: 300 gives "c", "2c", "12c". The loop
// body runs before the test so that 0 gives "0" and not an empty string.
std::string hex(std::size_t n) {
  std::string out;
  do {
    out.insert(out.begin(), hex_digit(static_cast<unsigned>(n)));
    n >>= 4;
  } while (n != 0);
  return out;
}

}  // namespace

// Ignores letter case in the name and returns the first match when a header was sent more than
// once.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return v;
  }
  return std::nullopt;
}

// Without a '?' find() returns npos and the whole target is kept; "/a?x=1" gives "/a". Routes are
// looked up by this value, so a query never affects the match.
std::string ReceivedRequest::path() const { return target.substr(0, target.find('?')); }

Reply Reply::text(std::string body, int status) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Without a head write_reply sends nothing, and without a finish serve holds the connection until
// the client closes it: the client sees an open connection that never answers.
Reply Reply::silence() {
  Reply r;
  r.send_head = false;
  r.finish = false;
  return r;
}

struct HttpTestServer::Impl {
  explicit Impl(std::optional<TlsIdentity> identity) : tls(std::move(identity)) {
    if (tls) {
      ssl.emplace(asio::ssl::context::tls_server);
      ssl->use_certificate_chain(asio::buffer(tls->cert_pem));
      ssl->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system choose a free one, so servers can run side by side; the number is
    // read back from the bound socket.
    acceptor.emplace(*ctx, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = acceptor->local_endpoint().port();
    asio::co_spawn(*ctx, accept_loop(), asio::detached);
    // Started last: the accept loop is already queued, so run() has work and does not return at
    // once, and port is set before a second thread exists.
    thread = std::thread([this] { ctx->run(); });
  }

  ~Impl() {
    // stop() does not wait for open connections, but a handler that is still running holds up the
    // join. After the join no coroutine can run, so their frames may be destroyed from this
    // thread.
    ctx->stop();
    thread.join();
    acceptor.reset();
    ctx.reset();  // destroys the connections' frames while the rest still exists
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // Connections share the one thread: they take turns at each co_await and never run at the
      // same moment.
      asio::co_spawn(*ctx, connection(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> connection(tcp::socket socket) {
    if (ssl) {
      asio::ssl::stream<tcp::socket> stream(std::move(socket), *ssl);
      boost::system::error_code ec;
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
      if (!ec) co_await serve(stream);
    } else {
      co_await serve(socket);
    }
    {
      // Reached when serve returns and also after a failed handshake, so wait_closed counts both.
      std::lock_guard lock(mu);
      ++closed;
    }
    changed.notify_all();
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Lives as long as the connection, because a read may take in the start of the next request;
    // the parser holds a single message and is made anew each time.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(std::uint64_t{256} << 20);  // tests send large bodies on purpose
      boost::system::error_code ec;
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      http::request<http::string_body> req = parser.release();
      ReceivedRequest got;
      got.method = std::string(req.method_string());
      got.target = std::string(req.target());
      for (const auto& field : req)
        got.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      got.body = req.body();
      Handler handler;
      {
        // The handler is copied under the lock but called after it is released, so it may itself
        // call requests() or route() without deadlock. The request is recorded first, so
        // wait_requests can return while the handler still runs.
        std::lock_guard lock(mu);
        received.push_back(got);
        if (auto it = routes.find(got.path()); it != routes.end()) handler = it->second;
      }
      changed.notify_all();
      // Runs on the server's only thread: a handler that blocks stops all other connections too.
      const Reply reply = handler ? handler(got) : Reply::text("no route\n", 404);
      if (!co_await write_reply(stream, reply)) co_return;
      if (!reply.finish) {
        co_await wait_for_close(stream);
        co_return;
      }
      if (!req.keep_alive()) co_return;
    }
  }

  // Reports a failed write as false instead of throwing. The bytes are not copied, so they must
  // live until the write is done, which holds when the caller awaits it directly.
  template <class Stream>
  asio::awaitable<bool> write(Stream& stream, const std::string& bytes) {
    boost::system::error_code ec;
    co_await asio::async_write(stream, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  template <class Stream>
  asio::awaitable<bool> write_reply(Stream& stream, const Reply& reply) {
    if (!reply.send_head) co_return true;
    bool has_length = false;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) {
      has_length = has_length || same_name(name, "content-length");
      head += name + ": " + value + "\r\n";
    }
    // Pieces go out chunked unless the reply sets its own Content-Length; then they are sent raw,
    // and the length announced need not match what is sent.
    const bool chunked = !reply.pieces.empty() && !has_length;
    if (reply.pieces.empty() && !has_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (chunked) head += "Transfer-Encoding: chunked\r\n";
    head += "\r\n";
    if (reply.pieces.empty()) head += reply.body;
    if (!co_await write(stream, head)) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (const auto& piece : reply.pieces) {
      if (piece.delay.count() > 0) {
        timer.expires_after(piece.delay);
        co_await timer.async_wait(asio::use_awaitable);
      }
      // A chunk is its size in hex, the bytes, and a line end after each: a piece of 26 bytes is
      // preceded by "1a".
      const std::string bytes = chunked ? hex(piece.bytes.size()) + "\r\n" + piece.bytes + "\r\n" : piece.bytes;
      if (!co_await write(stream, bytes)) co_return false;
    }
    // The closing chunk is left out for an unfinished reply, so the client keeps waiting for more
    // of the body.
    if (chunked && reply.finish) co_return co_await write(stream, "0\r\n\r\n");
    co_return true;
  }

  // Reads and discards until an error, which the client's closing also produces. Staying in this
  // loop keeps the socket open.
  template <class Stream>
  asio::awaitable<void> wait_for_close(Stream& stream) {
    char sink[512];
    for (;;) {
      boost::system::error_code ec;
      co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  std::optional<TlsIdentity> tls;
  std::optional<asio::ssl::context> ssl;
  // Optional so that the destructor can destroy it, and the frames it holds, before the other
  // members go.
  std::optional<asio::io_context> ctx{std::in_place};
  std::optional<tcp::acceptor> acceptor;
  // Set before the thread starts and not changed afterwards, so it is read without the lock.
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::map<std::string, Handler> routes;  // guarded by mu
  std::vector<ReceivedRequest> received;  // guarded by mu
  std::size_t closed = 0;                 // guarded by mu
};

HttpTestServer::HttpTestServer() : impl_(std::make_unique<Impl>(std::nullopt)) {}
HttpTestServer::HttpTestServer(TlsIdentity tls) : impl_(std::make_unique<Impl>(std::move(tls))) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
HttpTestServer::~HttpTestServer() = default;

// May be called while the server runs; a second handler for the same path replaces the first for
// later requests.
void HttpTestServer::route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = std::move(handler);
}

std::uint16_t HttpTestServer::port() const { return impl_->port; }

std::string HttpTestServer::url(std::string_view path, std::string_view host) const {
  return std::string(impl_->tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(impl_->port) +
         std::string(path);
}

std::vector<ReceivedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

std::size_t HttpTestServer::connections_closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closed;
}

// Counts requests since the server started, not since this call, so it returns at once when n have
// already arrived. False means the time ran out first.
bool HttpTestServer::wait_requests(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->received.size() >= n; });
}

bool HttpTestServer::wait_closed(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->closed >= n; });
}

}  // namespace corvane::test
