// The fake provider's HTTP server: Beast over loopback TCP, one coroutine
// per connection, HTTP/1.1 with keep-alive. Responses are written as raw
// bytes so a reply can also be cut short on purpose.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <deque>
#include <mutex>
#include <thread>

#include "fake_provider.h"

namespace corvane::fake_provider {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// One thread runs `io`, and the connection coroutines run on it; the mutex is there for the
// threads that script the server and read its records meanwhile. `io` comes before `acceptor`
// because the acceptor is built from it and must be destroyed first.
struct FakeProvider::Impl {
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex mu;  // guards everything below
  std::deque<Reply> replies;
  std::vector<RecordedRequest> recorded;
  std::function<void(const RecordedRequest&)> observer;
  std::function<std::optional<Reply>(const RecordedRequest&)> responder;
  std::uint64_t serial = 0;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);
  // The status line, headers and body for one request; `cut` when the body
  // is to be sent only in part, `silent` when nothing is to be sent.
  std::string answer(const RecordedRequest& request, bool& cut, bool& silent);
};

namespace {

// The query is dropped before matching, so `/v1/messages?x=1` still selects Anthropic. Paths must
// match in full: `/v1/chat/completions` is OpenAI chat, but with `/api` in front it is OpenRouter.
// No match becomes a 404 in `answer`.
std::optional<WireFormat> format_of(std::string_view target) {
  if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
  if (target == "/v1/messages") return WireFormat::Anthropic;
  if (target == "/chat/completions" || target == "/v1/chat/completions") return WireFormat::OpenAiChat;
  if (target == "/responses" || target == "/v1/responses") return WireFormat::OpenAiResponses;
  if (target == "/api/v1/chat/completions") return WireFormat::OpenRouter;
  if (target == "/api/chat") return WireFormat::Ollama;
  return std::nullopt;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Other codes still make a valid status line: 529 goes out as `HTTP/1.1 529 Status`.
    default: return "Status";
  }
}

// `length` is the size announced, which for a cut reply is more than what is sent. Extra headers
// are appended after the fixed ones and do not replace them.
std::string head(int status, std::size_t length, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) +
                    "\r\ncontent-type: application/json\r\ncontent-length: " + std::to_string(length) + "\r\n";
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

}  // namespace

// The endpoint is checked first, so a request to an unknown path uses up neither a scripted reply
// nor a serial. After that the responder is asked, then the queue, and with nothing from either
// the answer is a 500.
std::string FakeProvider::Impl::answer(const RecordedRequest& request, bool& cut, bool& silent) {
  cut = false;
  silent = false;
  const auto format = format_of(request.target);
  if (request.method != "POST" || !format) {
    const std::string body = R"({"error":{"message":"fake provider: no such endpoint"}})";
    return head(404, body.size()) + body;
  }
  std::function<std::optional<Reply>(const RecordedRequest&)> respond;
  {
    // The responder is copied under the lock and called outside it. It may then call `push` or
    // `requests`, which take the same non-recursive mutex and would otherwise deadlock.
    std::lock_guard lock(mu);
    respond = responder;
  }
  std::optional<Reply> reply = respond ? respond(request) : std::nullopt;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mu);
    // The queue is touched only when the responder gave nothing, so a responder's reply leaves the
    // script where it was.
    if (!reply && !replies.empty()) {
      reply = std::move(replies.front());
      replies.pop_front();
    }
    // `this->` is needed because the local `serial` hides the member. The first value is 1, and
    // the count also rises for a request that then finds no reply.
    serial = ++this->serial;
  }
  if (!reply) {
    const std::string body = R"({"error":{"message":"fake provider: no scripted reply left"}})";
    return head(500, body.size()) + body;
  }
  const Json sent = request.json();
  const std::string model = sent.is_object() && sent.contains("model") && sent["model"].is_string()
                                ? sent["model"].get<std::string>()
                                : std::string("fake-model");
  // By now the reply has left the queue, so a silent one counts as used like any other.
  if (reply->silent) {
    silent = true;
    return {};
  }
  const Rendered rendered = render(*reply, *format, model, serial);
  cut = reply->cut;
  // The length announced is that of the whole body even when `cut` is set. A 100-byte body is
  // announced as 100, only 50 bytes follow, and the client sees the connection end early.
  const std::string first = head(rendered.status, rendered.body.size(), reply->headers);
  if (cut) return first + rendered.body.substr(0, rendered.body.size() / 2);
  return first + rendered.body;
}

// Each turn of the loop handles one request: read, record, observe, answer. The buffer lives
// outside the loop because a read may take in the start of the next request, which would be lost
// with a fresh buffer.
asio::awaitable<void> FakeProvider::Impl::serve(tcp::socket socket) {
  boost::beast::flat_buffer buffer;
  for (;;) {
    // A Beast parser handles a single message, so each request needs a new one.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxRequestBytes);
    boost::system::error_code ec;
    co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // closed by the client, not HTTP, or a body over the limit
    http::request<http::string_body> req = parser.release();

    RecordedRequest rec;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    for (const auto& field : req)
      rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    rec.body = std::move(req.body());
    std::function<void(const RecordedRequest&)> observer;
    {
      std::lock_guard lock(mu);
      // Recording comes before answering, so a client that has its response can already find the
      // request in `requests()`. Requests that end in a 404 or 500 are recorded too.
      recorded.push_back(rec);
      observer = this->observer;
    }
    // Called without the lock, so it may use the provider's own methods. It runs on the server's
    // only thread, and while it blocks no connection makes progress.
    if (observer) observer(rec);

    bool cut = false;
    bool silent = false;
    const std::string bytes = answer(rec, cut, silent);
    if (silent) {
      // Held until the client gives up; whatever else it sends is ignored.
      char sink[512];
      while (!ec) co_await socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
    // `req` is still good for `keep_alive()`, as only its body was moved out. A cut reply must
    // close the connection, or the client would go on waiting for the rest of the announced
    // length.
    if (ec || cut || !req.keep_alive()) {
      socket.shutdown(tcp::socket::shutdown_both, ec);
      co_return;
    }
  }
}

asio::awaitable<void> FakeProvider::Impl::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Each connection gets its own coroutine, so one held open by a silent reply does not stop
    // others from being served.
    asio::co_spawn(io, serve(std::move(socket)), asio::detached);
  }
}

std::expected<std::unique_ptr<FakeProvider>, std::string> FakeProvider::start(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  impl->acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if those before it succeeded, so `ec` holds the first failure for the
  // message below.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
  // With port 0 the system picks a free port, so the real number has to be read back after
  // binding.
  impl->port = impl->acceptor.local_endpoint().port();
  // Spawned before the thread starts, since `io.run()` returns at once when it has no work.
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  // Moving the `unique_ptr` below does not move the `Impl`, so this pointer stays valid until the
  // destructor, which joins the thread first.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::unique_ptr<FakeProvider>(new FakeProvider(std::move(impl)));
}

FakeProvider::FakeProvider(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeProvider::~FakeProvider() {
  // `stop()` does not wait for open connections, so a silent one cannot hold up destruction. The
  // join must finish before `impl_` is freed, because the thread still uses it.
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Needs no lock: the port is set before the thread starts and does not change afterwards.
std::uint16_t FakeProvider::port() const { return impl_->port; }

std::string FakeProvider::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeProvider::push(Reply reply) {
  std::lock_guard lock(impl_->mu);
  impl_->replies.push_back(std::move(reply));
}

void FakeProvider::push(std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mu);
  // The batch goes in under one lock, so replies pushed from another thread cannot land in
  // between.
  for (auto& r : replies) impl_->replies.push_back(std::move(r));
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

void FakeProvider::set_observer(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(impl_->mu);
  impl_->observer = std::move(observer);
}

void FakeProvider::set_responder(std::function<std::optional<Reply>(const RecordedRequest&)> responder) {
  std::lock_guard lock(impl_->mu);
  impl_->responder = std::move(responder);
}

}  // namespace corvane::fake_provider
