/*
 * Carries one HTTP/1.1 request to its end and reports through events: a head, body chunks, then an
 * end that also brings any error; after abort() no end is sent. run() calls send_hop() for each
 * redirect hop, which takes or opens a connection, writes the request in a second coroutine while
 * reading the answer, and passes the body through an optional decoder to deliver(). Coroutines,
 * timers and posted calls share the exchange's state on one strand. fail() and abort() can run
 * during a wait, so stopped() is checked after it.
 */
#include "net/exchange.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <openssl/ssl.h>

#include <algorithm>

#include <fmt/format.h>

#include "log/log.h"
#include "net/content_decoder.h"
#include "net/stream_state.h"
#include "runtime/mpsc.h"
#include "runtime/race.h"
#include "util/base64.h"

namespace corvane::net::detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

constexpr std::string_view kLog = "corvane::http";
// Errors come back as the first element of the awaited tuple instead of being thrown, so a wait's
// caller can look at stopped() before the error.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A response head larger than this is refused; real ones are a few KiB.
constexpr std::uint32_t kMaxHeadBytes = 100 * 1024;
// Body bytes read at a time, and fed to a decoder at a time: a small input
// keeps what one feed can inflate to within reach of the pause.
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr std::size_t kDecodePiece = 2 * 1024;
// A redirect's own body is read (and dropped) to keep its connection up
// to this size; a longer one closes it.
constexpr std::size_t kMaxDiscard = 256 * 1024;

// Longer waits count as none (and would overflow the clock's arithmetic).
std::optional<std::chrono::milliseconds> usable(std::optional<std::chrono::milliseconds> d) {
  // 350,400 hours, about 40 years. Zero and negative spans also give nullopt, so a configured 0
  // switches a time-out off rather than firing at once.
  constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365 * 40);
  if (!d || d->count() <= 0 || *d > kLongest) return std::nullopt;
  return d;
}

// A request sent again on a fresh connection does no harm twice.
bool idempotent(std::string_view method) {
  // The comparison is case-sensitive. POST and PATCH are absent: send_hop() repeats those only
  // when none of the request was written.
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
         method == "TRACE";
}

// The server closed the connection without a byte of answer.
bool closed_unanswered(const error_code& ec) {
  // The codes alone say only that the peer closed. send_hop() adds a got_some() test to learn that
  // no answer had begun, and read_body() uses the same codes for a body cut short.
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe;
}

// POST, PUT and PATCH count even with no body, so that request_head() states "Content-Length: 0"
// for them; a GET without a body gets no length line.
bool is_body_method(const Hop& hop) {
  return hop.body.has_value() || hop.gathered || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
}

void add_line(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  // An empty value gives "Name:" with no trailing space.
  out += value.empty() ? ":" : ": ";
  out += value;
  out += "\r\n";
}

}  // namespace

// ---- ClientCore

Strand ClientCore::strand(const asio::any_io_executor& ex) {
  // The lock lets callers on different threads race for the first call. Only that call's executor
  // counts; later ones get the existing strand whatever they pass.
  std::lock_guard lock(bind_mu_);
  if (!strand_) {
    // A task's executor is a strand of its own: bind to what is under it.
    asio::any_io_executor base = ex;
    // A strand laid over the task's own strand would serialise all the client's work with that one
    // task.
    if (const auto* s = ex.target<Strand>()) base = s->get_inner_executor();
    strand_.emplace(asio::make_strand(base));
    pool_ = std::make_shared<ConnectionPool>(*strand_);
  }
  return *strand_;
}

// Builds the TLS context on the first https connection and keeps it. connect() calls this on the
// strand, which takes the place of a lock around tls_. A failure leaves tls_ empty, so the next
// https connection tries the whole set-up again.
std::expected<asio::ssl::context*, Error> ClientCore::tls() {
  if (tls_) return &*tls_;
  auto base = system_tls_config();
  if (!base) return std::unexpected(base.error());
  SSL_CTX* raw = base->native_handle();
  // The handshake still checks the server's signatures against the
  // certificate it sends; only the certificate itself goes unchecked.
  if (!options_.verify_server) SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  // ALPN names carry a length byte in front: 8 for "http/1.1". The array also holds the literal's
  // closing NUL, so sizeof - 1 passes 9 bytes.
  static constexpr unsigned char kAlpn[] = "\x08http/1.1";
  // Unlike most OpenSSL calls, this one returns 0 on success.
  if (SSL_CTX_set_alpn_protos(raw, kAlpn, sizeof kAlpn - 1) != 0) {
    return std::unexpected(Error{Error::Code::Tls, "cannot offer ALPN \"http/1.1\"", {}});
  }
  // The hook runs after the settings above, so it can override them, and before tls_ is set, so a
  // refusal keeps the context from being used.
  if (options_.tls_hook) {
    if (auto r = options_.tls_hook(raw); !r) {
      return std::unexpected(Error{Error::Code::Tls, "TLS set-up refused: " + r.error(), {}});
    }
  }
  // base still owns its own reference and drops it on return; without a second one the cached
  // context would be freed under tls_.
  SSL_CTX_up_ref(raw);  // the asio context takes this reference
  tls_.emplace(raw);
  return &*tls_;
}

// ---- Exchange

void post_abort(std::shared_ptr<Exchange> exchange) {
  // Copied first: the order in which the arguments of post() are evaluated is not fixed, and the
  // move into the lambda empties exchange. The lambda's pointer keeps the exchange alive until
  // abort() has run on the strand.
  const Strand strand = exchange->strand_;
  asio::post(strand, [x = std::move(exchange)] { x->abort(); });
}

void post_resume(std::shared_ptr<Exchange> exchange) {
  const Strand strand = exchange->strand_;
  asio::post(strand, [x = std::move(exchange)] { x->resume(); });
}

// A time limit on the request replaces the client's even when it is 0, and usable() then turns it
// into no limit at all. The request's parts move into hop_, which a redirect later replaces as a
// whole.
Exchange::Exchange(std::shared_ptr<ClientCore> core, Strand strand, Request request,
                   runtime::UnboundedSender<Event> events, std::shared_ptr<Flow> flow)
    : core_(std::move(core)), strand_(std::move(strand)), events_(std::move(events)), flow_(std::move(flow)),
      connect_timeout_(usable(core_->options().connect_timeout)), read_timeout_(usable(core_->options().read_timeout)),
      time_limit_(usable(request.time_limit ? request.time_limit : core_->options().time_limit)),
      max_body_(request.max_body_bytes), hop_{std::move(request.method),        std::move(request.url),
                                              std::move(request.headers),       std::move(request.body),
                                              std::move(request.streamed_body), request.streamed_length,
                                              std::move(request.gathered_body)},
      resolver_(strand_), wake_(strand_), idle_(strand_), connect_timer_(strand_), deadline_(strand_) {}

// The deadline is armed once for all hops, so redirects and retries use up the same limit. Its
// handler holds a weak pointer, so a pending timer does not keep the exchange alive; the coroutine
// does. shared_from_this() needs the exchange to be owned by a shared_ptr already.
void Exchange::start() {
  if (time_limit_) {
    deadline_.expires_after(*time_limit_);
    deadline_.async_wait([self = weak_from_this()](const error_code& ec) {
      auto x = self.lock();
      if (ec || !x) return;
      x->fail(x->make_error(Error::Code::TimedOut,
                            "request timed out after " + std::to_string(x->time_limit_->count()) + " ms"));
    });
  }
  asio::co_spawn(strand_, run(shared_from_this()), asio::detached);
}

asio::awaitable<void> Exchange::run(std::shared_ptr<Exchange> self) {
  (void)self;  // the frame keeps the exchange alive
  for (;;) {
    // The new number makes timer handlers of the previous hop recognise themselves as stale, even
    // those already queued when the cancel below comes too late.
    ++hop_count_;
    idle_.cancel();
    idle_armed_ = false;
    reading_ = false;
    auto parts = parse_url(hop_.url);
    // Only the redacted form of the URL goes into logs and errors. One that does not parse has no
    // such form, so it is left out.
    where_ = hop_.method + " " + (parts ? parts->redacted : std::string("(invalid URL)")) + ": ";
    log::debug(kLog, "{}{}", where_, redirects_ == 0 ? "sending" : "following redirect");
    HopResult next;
    if (parts) {
      next = co_await send_hop(*parts);
    } else {
      next = std::unexpected(make_error(parts.error().code, parts.error().message));
    }
    current_ = nullptr;
    // After an abort nobody is told: no EndEvent goes out, and abort() has already cancelled the
    // timers.
    if (aborted_) co_return;
    // Tested before next, since fail() closes the connection and the wait it breaks then ends with
    // an error of its own; failure_ holds the real cause.
    if (failure_) {
      finish(std::move(failure_));
      co_return;
    }
    if (!next) {
      finish(std::move(next).error());
      co_return;
    }
    // An empty optional means the response was delivered in full; a filled one is the request to
    // send for the redirect.
    if (!*next) {
      finish(std::nullopt);
      co_return;
    }
    hop_ = std::move(**next);
    ++redirects_;
  }
}

// Builds the request line and headers up to the blank line. Each default is added only when the
// caller's headers lack that name, so a caller's own value replaces it instead of appearing twice.
std::string Exchange::request_head(const UrlParts& url, const std::optional<ProxyChoice>& proxy) const {
  std::string out = hop_.method + " ";
  // A proxy forwarding plain http takes the whole URL.
  if (proxy && url.scheme == "http") {
    out += url.scheme + "://" + url.authority + url.target;
  } else {
    out += url.target;
  }
  out += " HTTP/1.1\r\n";
  const auto& h = hop_.headers;
  if (!h.contains("host")) add_line(out, "Host", url.authority);
  if (url.credentials && !h.contains("authorization")) {
    add_line(out, "Authorization", "Basic " + util::base64_encode(*url.credentials));
  }
  // Only for plain http: with https these credentials go in the CONNECT request, and adding them
  // here would send them on to the origin server.
  if (proxy && url.scheme == "http" && proxy->authorization && !h.contains("proxy-authorization")) {
    add_line(out, "Proxy-Authorization", *proxy->authorization);
  }
  if (core_->options().user_agent && !h.contains("user-agent")) {
    add_line(out, "User-Agent", *core_->options().user_agent);
  }
  if (!h.contains("accept")) add_line(out, "Accept", "*/*");
  if (!h.contains("accept-encoding")) add_line(out, "Accept-Encoding", kAcceptEncoding);
  for (const auto& field : h) {
    // The body's framing is ours to state.
    if (same_header_name(field.name, "content-length") || same_header_name(field.name, "transfer-encoding")) continue;
    add_line(out, field.name, field.value);
  }
  // A stream of unknown length has to be chunked. The other bodies state their size, with body
  // taking precedence over gathered just as in send_hop().
  if (hop_.streamed && !hop_.streamed_length) {
    add_line(out, "Transfer-Encoding", "chunked");
  } else if (hop_.streamed) {
    add_line(out, "Content-Length", std::to_string(*hop_.streamed_length));
  } else if (is_body_method(hop_)) {
    add_line(out, "Content-Length",
             std::to_string(hop_.body       ? hop_.body->size()
                            : hop_.gathered ? hop_.gathered->size()
                                            : 0));
  }
  out += "\r\n";
  return out;
}

// Sends one hop and returns an error, the next hop of a redirect, or nullopt once the body is
// delivered. Only the final response raises a HeadEvent; interim and redirect answers are consumed
// here.
asio::awaitable<Exchange::HopResult> Exchange::send_hop(const UrlParts& url) {
  std::expected<std::optional<ProxyChoice>, std::string> chosen;
  // Without use_proxy_env, chosen stays a valid result holding no proxy, which means a direct
  // connection.
  if (core_->options().use_proxy_env) {
    chosen = proxy_for(url.scheme, url.host, static_cast<std::uint16_t>(std::stoul(url.port)), process_env());
  }
  if (!chosen) co_return std::unexpected(make_error(Error::Code::Connect, chosen.error()));
  const std::optional<ProxyChoice>& proxy = *chosen;
  std::string key = url.scheme + "://" + url.host + ":" + url.port;
  if (proxy) key += " via " + proxy->host + ":" + std::to_string(proxy->port);
  const std::string head = request_head(url, proxy);
  std::vector<std::string_view> body;
  if (hop_.body) {
    body.emplace_back(*hop_.body);
  } else if (hop_.gathered) {
    body = hop_.gathered->pieces;
  }

  // Two rounds at most: the first may take a pooled connection, the second always opens a new one.
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<Connection> conn = attempt == 0 ? core_->pool().take(key) : nullptr;
    const bool reused = conn != nullptr;
    if (!conn) {
      auto made = co_await connect(url, proxy, key);
      if (stopped()) co_return std::unexpected(stop_error());
      if (!made) co_return std::unexpected(std::move(made).error());
      conn = std::move(*made);
    }
    // A plain pointer through which interrupt() can close the connection from a timer's handler;
    // conn is the owner.
    current_ = conn.get();

    // The request goes out while the answer is read: a server may answer
    // (and stop reading) before the whole body is in.
    auto writing = std::make_shared<Writing>(strand_);
    writing->streamed = hop_.streamed;
    writing->streamed_length = hop_.streamed_length;
    // The writer gets only a weak pointer to the exchange, but shares conn and writing, so both
    // outlive it until its last write returns.
    asio::co_spawn(strand_, write_request(weak_from_this(), hop_count_, conn, head, body, writing), asio::detached);
    std::optional<ResponseParser> parser;
    int status = 0;
    error_code read_ec;
    do {
      // A parser handles a single message, so each interim head such as 100 needs a new one. 101
      // leaves the loop because no further HTTP head follows it.
      parser.emplace();
      parser->header_limit(kMaxHeadBytes);
      parser->body_limit(boost::none);  // the decoded body is capped, not this
      // The answer to HEAD may state a Content-Length with no body behind it; without the skip the
      // parser would wait for those bytes.
      if (hop_.method == "HEAD") parser->skip(true);
      read_ec = co_await conn->read_header(*parser);
      if (stopped()) co_return std::unexpected(stop_error());
      if (read_ec) break;
      touch();
      start_reading();
      status = parser->get().result_int();
    } while (status >= 100 && status < 200 && status != 101);  // an interim head: the real one follows

    if (read_ec) {
      // The writer has to be finished first: writing->written and writing->ec, read below, are set
      // only at its end.
      co_await finish_writing(*conn, *writing);
      if (stopped()) co_return std::unexpected(stop_error());
      const bool nothing_back = closed_unanswered(read_ec) && !parser->got_some();
      const bool repeatable = idempotent(hop_.method) && !hop_.streamed;
      // A second send needs a pooled connection that closed without any answer. A GET may then go
      // again even if it was written; a POST only if no byte went out. A streamed body counts as
      // unrepeatable because its pieces are gone once taken.
      if (attempt == 0 && reused && nothing_back && (repeatable || writing->written == 0)) {
        // The server had closed the idle connection: once more on a new one.
        log::debug(kLog, "{}reused connection was closed, retrying", where_);
        current_ = nullptr;
        continue;
      }
      // With no answer at all, the write error explains more than "empty reply". Once some of an
      // answer has arrived, the read error is reported instead.
      if (writing->ec && nothing_back) {
        co_return std::unexpected(
            make_error(Error::Code::Transport, "sending the request failed: " + writing->ec.message()));
      }
      if (read_ec == http::error::header_limit) {
        co_return std::unexpected(make_error(Error::Code::Transport,
                                             "response head larger than " + std::to_string(kMaxHeadBytes) + " bytes"));
      }
      if (nothing_back) co_return std::unexpected(make_error(Error::Code::Transport, "empty reply from server"));
      co_return std::unexpected(
          make_error(Error::Code::Transport, "receiving the response failed: " + read_ec.message()));
    }

    Headers headers;
    for (const auto& f : parser->get()) headers.add(std::string(f.name_string()), std::string(f.value()));
    auto next = core_->options().follow_redirects ? next_hop(hop_, status, headers.get("location"), redirects_)
                                                  : std::expected<std::optional<Hop>, Error>(std::nullopt);
    if (!next) co_return std::unexpected(make_error(next.error().code, next.error().message));
    // The pieces already taken from the source cannot be sent a second time.
    if (*next && hop_.streamed) {
      co_await finish_writing(*conn, *writing);
      co_return std::unexpected(make_error(Error::Code::Transport, "a streamed request body cannot follow a redirect"));
    }
    if (*next) {
      const bool drained = co_await discard_body(*conn, *parser);
      co_await finish_writing(*conn, *writing);
      if (stopped()) co_return std::unexpected(stop_error());
      // The connection is reusable only if the old body was read to its end and the request went
      // out whole; otherwise leftover bytes would be taken for the next answer.
      if (drained && !writing->ec) park(std::move(conn), *parser);
      co_return std::move(*next);
    }

    // From here on finish() accepts an end without an error.
    head_sent_ = true;
    log::debug(kLog, "{}status {}", where_, status);
    // Copied before headers moves into the event.
    const std::string encoding(headers.get("content-encoding").value_or(""));
    (void)events_.send(HeadEvent{status, std::move(headers), without_credentials(hop_.url)});
    auto body_ok = co_await read_body(*conn, *parser, encoding);
    if (stopped()) co_return std::unexpected(stop_error());
    // Comes before the result is looked at, so the writer is finished on failure too. A request
    // still being sent at this point is cut off, which sets writing->ec and keeps the connection
    // out of the pool.
    co_await finish_writing(*conn, *writing);
    if (stopped()) co_return std::unexpected(stop_error());
    if (!body_ok) co_return std::unexpected(std::move(body_ok).error());
    if (!writing->ec) park(std::move(conn), *parser);
    co_return std::nullopt;
  }
}

// Runs beside send_hop() and reports through writing. The result fields are set before signal is
// cancelled, because finish_writing() reads them as soon as it wakes.
asio::awaitable<void> Exchange::write_request(std::weak_ptr<Exchange> exchange, std::uint64_t hop,
                                              std::shared_ptr<Connection> conn, std::string_view head,
                                              std::vector<std::string_view> body, std::shared_ptr<Writing> writing) {
  auto [ec, n] = co_await conn->write(head, body);
  if (!ec && writing->streamed) {
    std::size_t more = 0;
    ec = co_await write_streamed(*conn, *writing, more);
    n += more;
    // A body cut short must not leave the server waiting for the rest.
    if (ec) conn->close();
    // Whatever is still coming is not wanted: the source sees that at once.
    writing->streamed->close();
  }
  writing->done = true;
  writing->ec = ec;
  writing->written = n;
  writing->signal.cancel();
  auto x = exchange.lock();
  // The read time-out starts once the request is out, or at the first response head if that comes
  // sooner. The hop number stops a writer of an earlier hop from starting it for the current one.
  if (!ec && x && x->hop_count_ == hop) x->start_reading();
}

// Forwards pieces from the source until it ends. written counts bytes on the wire, chunk framing
// included, while sent counts body bytes only, to compare with the promised length.
asio::awaitable<error_code> Exchange::write_streamed(Connection& c, Writing& writing, std::size_t& written) {
  const bool chunked = !writing.streamed_length;
  std::uint64_t sent = 0;
  for (;;) {
    // Cancelling a timer nobody waits on does nothing, so a stop that arrives during a write is
    // seen only through this flag.
    if (writing.stopping) co_return asio::error::operation_aborted;
    writing.stop.expires_at(asio::steady_timer::time_point::max());
    // Waits for a piece or for finish_writing(), whichever comes first. The timer never expires by
    // itself, so index 1 means it was cancelled.
    auto got = co_await runtime::race(writing.streamed->receive(), writing.stop.async_wait(kAwait));
    if (got.index() == 1) co_return asio::error::operation_aborted;
    auto& piece = std::get<0>(got);
    if (!piece) break;
    if (!*piece) co_return asio::error::connection_aborted;  // the source broke off
    const std::string& data = **piece;
    // As a chunk, an empty piece would have size 0, which marks the end of the body.
    if (data.empty()) continue;
    // Tested before writing, so the server never gets more than was announced: with length 10 and
    // 8 sent, a piece of 3 stops here. Too few bytes are caught after the loop.
    if (!chunked && sent + data.size() > *writing.streamed_length) co_return asio::error::message_size;
    std::string frame;
    if (chunked) {
      // The size is in hexadecimal: 26 bytes go out as "1a", CRLF, the data, CRLF, adding 32 to
      // written and 26 to sent.
      frame = fmt::format("{:x}\r\n", data.size());
      frame += data;
      frame += "\r\n";
    }
    auto [ec, n] = co_await c.write(chunked ? std::string_view(frame) : std::string_view(data), {});
    written += n;
    if (ec) co_return ec;
    sent += data.size();
  }
  if (!chunked && sent != *writing.streamed_length) co_return asio::error::message_size;
  if (chunked) {
    auto [ec, n] = co_await c.write("0\r\n\r\n", {});
    written += n;
    if (ec) co_return ec;
  }
  co_return error_code{};
}

// Returns only when the writer has ended, stopping it if need be. Closing the connection breaks a
// write in progress, and stop ends a wait for the source.
asio::awaitable<void> Exchange::finish_writing(Connection& c, Writing& writing) {
  if (writing.done) co_return;
  // The answer is complete (or broken) before the request: the rest of it
  // is not wanted, and the connection cannot carry another.
  writing.stopping = true;
  writing.stop.cancel();
  c.close();
  // The flag decides, not the wake-up. Both coroutines run on the strand, so done cannot change
  // between the test and the wait.
  while (!writing.done) {
    writing.signal.expires_at(asio::steady_timer::time_point::max());
    (void)co_await writing.signal.async_wait(kAwait);
  }
  // The writer may have ended without an error, yet the connection is closed; this error keeps
  // callers from parking it.
  if (!writing.ec) writing.ec = asio::error::operation_aborted;
}

// Opens a connection ready for the request: name lookup, TCP, the proxy's tunnel and the TLS
// handshake, all under a single connect time-out. The Connection is made first so that current_
// lets a time-out or abort close it at any of these steps.
asio::awaitable<std::expected<std::shared_ptr<Connection>, Error>> Exchange::connect(
    const UrlParts& url, const std::optional<ProxyChoice>& proxy, const std::string& key) {
  using Result = std::expected<std::shared_ptr<Connection>, Error>;
  auto conn = std::make_shared<Connection>(strand_, key);
  current_ = conn.get();
  if (connect_timeout_) {
    connect_timer_.expires_after(*connect_timeout_);
    connect_timer_.async_wait([self = weak_from_this(), hop = hop_count_](const error_code& ec) {
      auto x = self.lock();
      // A wait that ended as the connection came up is too late to count.
      if (ec || !x || x->hop_count_ != hop || !x->connecting_) return;
      x->fail(x->make_error(Error::Code::ConnectTimeout,
                            "connect timed out after " + std::to_string(x->connect_timeout_->count()) + " ms"));
    });
  }
  connecting_ = true;
  // The destructor runs at each co_return, so no way out leaves the timer able to fail a request
  // that is past connecting.
  struct EndConnecting {
    Exchange& x;
    ~EndConnecting() {
      x.connecting_ = false;
      x.connect_timer_.cancel();
    }
  } end_connecting{*this};

  const std::string host = proxy ? proxy->host : bare_host(url.host);
  const std::string port = proxy ? std::to_string(proxy->port) : url.port;
  const std::string what = proxy ? "proxy " + host + " port " + port : host + " port " + port;
  error_code ec;
  // Used as a test: an error here only means that host is a name and has to be looked up.
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) {
    // An address needs no lookup.
    const auto endpoint = asio::ip::tcp::endpoint(address, static_cast<std::uint16_t>(std::stoul(port)));
    std::tie(ec) = co_await conn->socket().async_connect(endpoint, kAwait);
  } else {
    auto [rec, endpoints] = co_await resolver_.async_resolve(host, port, kAwait);
    if (stopped()) co_return Result(std::unexpected(stop_error()));
    if (rec) {
      co_return Result(std::unexpected(make_error(
          Error::Code::Connect,
          "could not resolve " + std::string(proxy ? "proxy " : "host ") + "\"" + host + "\": " + rec.message())));
    }
    // Tries the resolved endpoints in turn until one accepts; ec is the outcome of the whole
    // series.
    std::tie(ec, std::ignore) = co_await asio::async_connect(conn->socket(), endpoints, kAwait);
  }
  if (stopped()) co_return Result(std::unexpected(stop_error()));
  if (ec) {
    co_return Result(
        std::unexpected(make_error(Error::Code::Connect, "could not connect to " + what + ": " + ec.message())));
  }
  conn->socket().set_option(asio::ip::tcp::no_delay(true), ec);

  // The tunnel comes before TLS because the proxy reads CONNECT in the clear; the handshake then
  // runs through it with the origin server.
  if (proxy && url.scheme == "https") {
    auto tunnel = co_await open_tunnel(*conn, url, *proxy);
    if (stopped()) co_return Result(std::unexpected(stop_error()));
    if (!tunnel) co_return Result(std::unexpected(std::move(tunnel).error()));
  }
  if (url.scheme == "https") {
    auto ctx = core_->tls();
    // Built anew so that the message gets this request's where_ as its context.
    if (!ctx) co_return Result(std::unexpected(make_error(ctx.error().code, ctx.error().message)));
    const bool verify = core_->options().verify_server;
    if (auto r = conn->start_tls(**ctx, url.host, verify); !r) {
      co_return Result(std::unexpected(make_error(r.error().code, r.error().message)));
    }
    auto shaken = co_await conn->handshake(url.host, verify);
    if (stopped()) co_return Result(std::unexpected(stop_error()));
    if (!shaken) co_return Result(std::unexpected(make_error(shaken.error().code, shaken.error().message)));
  }
  co_return Result(std::move(conn));
}

asio::awaitable<std::expected<void, Error>> Exchange::open_tunnel(Connection& c, const UrlParts& url,
                                                                  const ProxyChoice& proxy) {
  // CONNECT needs the port spelled out, default or not, as in "example.org:443".
  const std::string authority = url.host + ":" + url.port;
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\n";
  add_line(head, "Host", authority);
  if (proxy.authorization) add_line(head, "Proxy-Authorization", *proxy.authorization);
  head += "\r\n";
  auto [wec, n] = co_await c.write(head, {});
  if (stopped()) co_return std::unexpected(stop_error());
  const std::string what = "proxy " + proxy.host + " port " + std::to_string(proxy.port);
  if (wec) {
    co_return std::unexpected(make_error(Error::Code::Connect, "could not reach " + what + ": " + wec.message()));
  }
  ResponseParser parser;
  parser.header_limit(kMaxHeadBytes);
  parser.skip(true);  // a tunnel's answer has no body: what follows is the origin's
  const error_code rec = co_await c.read_header(parser);
  if (stopped()) co_return std::unexpected(stop_error());
  if (rec) {
    co_return std::unexpected(make_error(Error::Code::Connect, what + " did not answer CONNECT: " + rec.message()));
  }
  const int status = parser.get().result_int();
  // Any status from 200 to 299 opens the tunnel; 407, for one, gives 4 and is refused.
  if (status / 100 != 2) {
    co_return std::unexpected(
        make_error(Error::Code::Connect, what + " refused the tunnel: status " + std::to_string(status)));
  }
  co_return std::expected<void, Error>{};
}

// Reads, decodes and delivers the body piece by piece, pausing between pieces while the consumer
// lags. Bytes that came with an error are delivered before the error is reported.
asio::awaitable<std::expected<void, Error>> Exchange::read_body(Connection& c, ResponseParser& parser,
                                                                std::string_view content_encoding) {
  std::unique_ptr<ContentDecoder> decoder;
  if (!content_encoding.empty()) {
    auto made = make_content_decoder(content_encoding);
    if (!made) co_return std::unexpected(make_error(Error::Code::Decode, made.error()));
    decoder = std::move(*made);
  }
  const auto sink = [this](std::string_view piece) { return deliver(piece); };
  while (!parser.is_done()) {
    auto [ec, got] = co_await read_piece(c, parser);
    if (stopped()) co_return std::unexpected(stop_error());
    for (std::size_t at = 0; at < got;) {
      // With a decoder, 5000 bytes are fed as 2048, 2048 and 904, with a chance to pause after
      // each; without one they go in a single piece.
      const std::size_t take = decoder ? std::min(kDecodePiece, got - at) : got - at;
      const std::string_view piece(buffer_.data() + at, take);
      at += take;
      if (decoder) {
        if (auto r = decoder->feed(piece, sink); !r) {
          // If deliver() refused a piece, failure_ already says why, and the stopped() check below
          // returns it instead of a decoding error.
          if (!failure_) co_return std::unexpected(make_error(Error::Code::Decode, r.error()));
        }
      } else {
        (void)deliver(piece);
      }
      if (stopped()) co_return std::unexpected(stop_error());
      co_await wait_for_consumer();
      if (stopped()) co_return std::unexpected(stop_error());
    }
    if (ec) {
      if (ec == http::error::partial_message || closed_unanswered(ec)) {
        co_return std::unexpected(
            make_error(Error::Code::Transport, "the connection closed before the whole body arrived"));
      }
      co_return std::unexpected(make_error(Error::Code::Transport, "receiving the body failed: " + ec.message()));
    }
  }
  if (decoder) {
    // finish() gets the sink too, so whatever it still hands out counts towards the body limit.
    if (auto r = decoder->finish(sink); !r) {
      if (!failure_) co_return std::unexpected(make_error(Error::Code::Decode, r.error()));
    }
    if (stopped()) co_return std::unexpected(stop_error());
  }
  co_return std::expected<void, Error>{};
}

// Returns true only when the body was read to its end, so that the connection can carry another
// request. Exactly 262,144 bytes still pass; one more gives false.
asio::awaitable<bool> Exchange::discard_body(Connection& c, ResponseParser& parser) {
  std::size_t seen = 0;
  while (!parser.is_done()) {
    auto [ec, got] = co_await read_piece(c, parser);
    if (stopped() || ec) co_return false;
    seen += got;
    if (seen > kMaxDiscard) co_return false;
  }
  co_return true;
}

asio::awaitable<IoResult> Exchange::read_piece(Connection& c, ResponseParser& parser) {
  buffer_.resize(kReadPiece);
  // The parser moves data and size along as it fills the buffer, so both are set again for each
  // read.
  parser.get().body().data = buffer_.data();
  parser.get().body().size = buffer_.size();
  auto [ec, n] = co_await c.read_some(parser);
  if (ec == http::error::need_buffer) ec = {};  // the buffer is full: read on
  touch();
  // size now holds the room left: 60,536 of 65,536 means that 5000 bytes arrived.
  co_return IoResult{ec, buffer_.size() - parser.get().body().size};
}

// Queues one decoded piece for the consumer and returns whether to go on. An empty piece is
// skipped without raising an event.
bool Exchange::deliver(std::string_view piece) {
  if (piece.empty() || stopped()) return !stopped();
  // The limit applies to decoded bytes, and a piece that would cross it is dropped whole: with a
  // limit of 100 and 90 delivered, 10 more pass and 11 fail.
  if (max_body_ && body_bytes_ + piece.size() > *max_body_) {
    fail(make_error(Error::Code::BodyTooLarge,
                    "response body exceeds the limit of " + std::to_string(*max_body_) + " bytes"));
    return false;
  }
  body_bytes_ += piece.size();
  {
    // Counted before the event is sent, so buffered includes the chunk by the time a consumer can
    // take it.
    std::lock_guard lock(flow_->mu);
    flow_->buffered += piece.size();
  }
  (void)events_.send(ChunkEvent{std::string(piece)});
  return true;
}

asio::awaitable<void> Exchange::wait_for_consumer() {
  {
    std::lock_guard lock(flow_->mu);
    // The test and the flag share one lock, so a consumer that takes the lock to lower buffered
    // sees either the old state or paused already set.
    if (flow_->buffered < Flow::kPauseAt) co_return;
    flow_->paused = true;
  }
  // A resume posted since the unlock cannot be lost: it needs the strand, which this coroutine
  // holds until it waits below.
  paused_ = true;
  while (paused_ && !stopped()) {
    wake_.expires_at(asio::steady_timer::time_point::max());
    (void)co_await wake_.async_wait(kAwait);
  }
}

void Exchange::resume() {
  // A second resume, or one that comes after the end, does nothing.
  if (!paused_ || done_) return;
  paused_ = false;
  wake_.cancel();
  // The pause does not count against the server: the read time-out starts afresh from here.
  touch();
  arm_idle();
}

void Exchange::park(std::shared_ptr<Connection> c, const ResponseParser& parser) {
  // Cleared first, so that a later interrupt() cannot close a connection the pool has lent to
  // another request.
  if (current_ == c.get()) current_ = nullptr;
  // After 101 the connection speaks another protocol.
  if (!parser.keep_alive() || parser.get().result_int() == 101 || stopped()) return;
  core_->pool().put(std::move(c));
}

Error Exchange::make_error(Error::Code code, std::string message) const {
  return Error{code, std::move(message), where_};
}

// Gives a coroutine something to return after a stop. failure_ is copied because run() still needs
// it, and the "aborted" text is never sent, since run() checks aborted_ first.
Error Exchange::stop_error() const {
  if (failure_) return *failure_;
  return make_error(Error::Code::Transport, "aborted");
}

// The first failure wins; a deadline that runs out while an earlier one unwinds changes nothing.
// failure_ is set before interrupt(), so the waits it breaks find stopped() true.
void Exchange::fail(Error error) {
  if (done_ || stopped()) return;
  failure_ = std::move(error);
  interrupt();
}

// Breaks off the lookup, the connection's reads and writes, or the wait for the consumer,
// whichever the coroutine is in. It then resumes and leaves by its stopped() checks.
void Exchange::interrupt() {
  resolver_.cancel();
  if (current_ != nullptr) current_->close();
  wake_.cancel();
}

void Exchange::finish(std::optional<Error> error) {
  // Set first: from here fail(), abort(), resume() and the idle timer do nothing more.
  done_ = true;
  idle_.cancel();
  deadline_.cancel();
  if (!error && !head_sent_) error = make_error(Error::Code::Transport, "the server sent no response");
  if (error) log::debug(kLog, "{}", error->to_string());
  (void)events_.send(EndEvent{std::move(error)});
}

// Stops the exchange without an EndEvent. The coroutine still has to unwind, so done_ stays false
// and run() leaves when it sees aborted_.
void Exchange::abort() {
  if (done_ || aborted_) return;
  aborted_ = true;
  idle_.cancel();
  deadline_.cancel();
  connect_timer_.cancel();
  interrupt();
}

// Called both when the request is written and when a head arrives; only the first call in a hop
// starts the time-out.
void Exchange::start_reading() {
  if (reading_) return;
  reading_ = true;
  touch();
  arm_idle();
}

// Keeps at most one wait pending. New data only moves last_activity_, which is cheaper than
// setting the timer again for each piece; on_idle() makes up the difference.
void Exchange::arm_idle() {
  if (!read_timeout_ || !reading_ || idle_armed_ || done_) return;
  idle_armed_ = true;
  idle_.expires_at(last_activity_ + *read_timeout_);
  idle_.async_wait([self = weak_from_this(), hop = hop_count_](const error_code& ec) {
    auto x = self.lock();
    if (ec || !x) return;
    x->on_idle(hop);
  });
}

void Exchange::on_idle(std::uint64_t hop) {
  if (hop != hop_count_ || done_) return;  // a wait of an earlier hop
  idle_armed_ = false;
  if (paused_) return;  // the consumer lags, not the server; resume() re-arms
  // With a limit of 300 ms, armed at 0 and a piece at 200, the timer fires at 300, finds the true
  // end at 500 and waits until then.
  if (Clock::now() < last_activity_ + *read_timeout_) {
    arm_idle();  // something arrived meanwhile: wait for the rest of the span
    return;
  }
  fail(make_error(Error::Code::ReadTimeout,
                  "read timed out: nothing received for " + std::to_string(read_timeout_->count()) + " ms"));
}

}  // namespace corvane::net::detail
