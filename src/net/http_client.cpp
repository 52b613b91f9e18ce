/*
 * Turns a Request into a running exchange and hands back what the exchange reports through a
 * channel. open() checks the request, gives the sending end to an Exchange and the receiving end
 * to a StreamState, and starts the exchange on the core's strand. The first event decides the
 * outcome: a head becomes a ResponseStream, an end becomes an error. send() runs the same open()
 * and lets collect() read the body to its end. The builder only gathers options until build()
 * makes a core from them.
 */
#include "net/http_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstdint>
#include <variant>

#include "net/exchange.h"
#include "net/redirect.h"
#include "net/stream_state.h"

namespace corvane::net {

namespace asio = boost::asio;

struct HttpClient::Impl {
  std::shared_ptr<detail::ClientCore> core;
};

namespace {

// RFC 9110 token characters: what a method or a field name may be made of.
bool is_token(std::string_view s) {
  // The loop would accept an empty string, but a token needs at least one character.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A value with a line break would let it write further headers.
bool is_field_value(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; without it the view would end there and only
  // CR and LF would be looked for.
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Tests method, URL and headers in that order and reports the first failure. open() calls it
// before creating the exchange, so a refused request causes no network work.
std::expected<void, Error> check(const Request& r) {
  const auto bad = [&](std::string message) {
    return std::unexpected(Error{Error::Code::InvalidRequest, std::move(message), {}});
  };
  if (!is_token(r.method)) return bad("invalid HTTP method \"" + r.method + "\"");
  if (auto url = detail::parse_url(r.url); !url) return std::unexpected(url.error());
  for (const auto& h : r.headers) {
    if (!is_token(h.name)) return bad("invalid header name \"" + h.name + "\"");
    if (!is_field_value(h.value)) return bad("invalid value for header \"" + h.name + "\"");
  }
  return {};
}

}  // namespace

ClientBuilder& ClientBuilder::connect_timeout(std::chrono::milliseconds d) {
  options_.connect_timeout = d;
  return *this;
}

ClientBuilder& ClientBuilder::read_timeout(std::chrono::milliseconds d) {
  options_.read_timeout = d;
  return *this;
}

ClientBuilder& ClientBuilder::time_limit(std::chrono::milliseconds d) {
  options_.time_limit = d;
  return *this;
}

ClientBuilder& ClientBuilder::user_agent(std::string value) {
  options_.user_agent = std::move(value);
  return *this;
}

ClientBuilder& ClientBuilder::tls_hook(TlsContextHook hook) {
  options_.tls_hook = std::move(hook);
  return *this;
}

ClientBuilder& ClientBuilder::no_redirects() {
  options_.follow_redirects = false;
  return *this;
}

ClientBuilder& ClientBuilder::direct() {
  options_.use_proxy_env = false;
  return *this;
}

ClientBuilder& ClientBuilder::accept_any_server() {
  options_.verify_server = false;
  return *this;
}

HttpClient ClientBuilder::build() const {
  // Each call makes a separate core from a copy of the options, so changing the builder later does
  // not affect clients already built.
  auto core = std::make_shared<detail::ClientCore>(options_);
  return HttpClient(std::make_shared<HttpClient::Impl>(HttpClient::Impl{std::move(core)}));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

const ClientOptions& HttpClient::options() const noexcept { return impl_->core->options(); }

asio::awaitable<std::expected<ResponseStream, Error>> HttpClient::stream(Request request) const {
  // Not a coroutine itself: the frame must not keep `this`.
  return open(impl_->core, std::move(request));
}

asio::awaitable<std::expected<Response, Error>> HttpClient::send(Request request) const {
  // An Asio awaitable starts suspended, so the opening does not run until collect() awaits it.
  return collect(open(impl_->core, std::move(request)));
}

asio::awaitable<std::expected<ResponseStream, Error>> HttpClient::open(std::shared_ptr<detail::ClientCore> core,
                                                                       Request request) {
  if (auto ok = check(request); !ok) {
    Error e = ok.error();
    e.context = request.method + ": ";
    co_return std::unexpected(std::move(e));
  }
  // Must come before core is moved into the exchange below.
  const auto strand = core->strand(co_await asio::this_coro::executor);
  auto [tx, rx] = runtime::unbounded_channel<detail::Event>();
  auto flow = std::make_shared<detail::Flow>();
  auto exchange = std::make_shared<detail::Exchange>(std::move(core), strand, std::move(request), std::move(tx), flow);
  auto state = std::make_unique<detail::StreamState>(exchange, std::move(rx), flow);
  // The lambda's copy of the pointer keeps the exchange alive until start() has run on the strand,
  // even if the caller gives up first.
  asio::post(strand, [exchange] { exchange->start(); });

  // Dropping `state` while this waits (a cancelled task) stops the exchange.
  auto first = co_await state->events.receive();
  // The channel closed without delivering a single event.
  if (!first) co_return std::unexpected(Error{Error::Code::Transport, "the transfer ended unexpectedly", {}});
  if (auto* end = std::get_if<detail::EndEvent>(&*first)) {
    state->ended = true;
    if (end->error) co_return std::unexpected(std::move(*end->error));
    co_return std::unexpected(Error{Error::Code::Transport, "the server sent no response", {}});
  }
  // Neither closed nor an end, so the first event has to be the head; std::get throws on another
  // kind. The head lives in first, not in state, so moving state away below leaves it valid.
  auto& head = std::get<detail::HeadEvent>(*first);
  co_return ResponseStream(std::move(state), head.status, std::move(head.headers), std::move(head.url));
}

asio::awaitable<std::expected<Response, Error>> HttpClient::collect(
    asio::awaitable<std::expected<ResponseStream, Error>> opening) {
  auto stream = co_await std::move(opening);
  // A failure to open passes on unchanged, and so does a failure while reading the body.
  if (!stream) co_return std::unexpected(std::move(stream).error());
  auto body = co_await stream->read_all();
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return Response{stream->status(), stream->headers(), stream->url(), std::move(*body)};
}

ClientBuilder client_builder(const Timeouts& timeouts) {
  // Beyond a few decades a time-out means "none"; the clamp keeps the
  // millisecond count from overflowing.
  const auto secs = [](std::uint64_t s) { return std::chrono::seconds(std::min<std::uint64_t>(s, 1'000'000'000)); };
  ClientBuilder b;
  // Zero leaves the option unset rather than storing a zero duration. The largest clamped value,
  // 1,000,000,000 s, is stored as 10^12 ms, which fits easily.
  if (timeouts.connect_secs != 0) b.connect_timeout(secs(timeouts.connect_secs));
  if (timeouts.read_secs != 0) b.read_timeout(secs(timeouts.read_secs));
  return b;
}

}  // namespace corvane::net
