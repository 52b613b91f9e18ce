/*
 * Listens on a loopback port for the browser's redirect and passes its result to one waiting
 * coroutine. bind opens the port, and CallbackServer takes the acceptor over and spawns
 * accept_loop, which spawns a serve_connection for each connection it takes. That reads one
 * request, has answer_callback judge the query, writes the page and then delivers the outcome, if
 * there is one, through a oneshot channel to next(). The server, the loop and the connections
 * share one CallbackServerState, so a connection can finish after the server object is gone.
 */
#include "mcp/callback_server.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "net/form.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"

namespace corvane::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kCompletePage =
    "<html><body style=\"font-family:system-ui;padding:2rem;\"><h1>Authorisation complete</h1><p>Corvane has received "
    "the callback. You may close this tab.</p></body></html>";
// Fixed text: the error and description from the query go to the flow, not into the page.
constexpr std::string_view kRefusedPage =
    "<html><body style=\"font-family:system-ui;padding:2rem;\"><h1>Authorisation refused</h1><p>Corvane will not "
    "connect to this server. You may close this tab.</p></body></html>";
constexpr std::string_view kMismatch = "CSRF state mismatch — authorisation rejected. Please try again.";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";

// A browser sends one short GET; anything slower or larger is not one.
constexpr auto kConnectionTimeLimit = 10s;
// A request over either limit fails the read in serve_connection, which then closes the connection
// without an answer.
constexpr std::uint32_t kMaxHeadBytes = 16 * 1024;
constexpr std::uint64_t kMaxBodyBytes = 4096;
// Connections served at once; more are closed unread.
constexpr int kMaxConnections = 16;

// The outcome stays empty, so a malformed redirect gets its 400 while the flow goes on waiting.
CallbackAnswer bad_query(std::string_view detail) {
  return CallbackAnswer{400, std::string(kPlain), fmt::format("Failed to deserialize query string: {}", detail), {}};
}

}  // namespace

// Checks run in a fixed order: decoding, duplicates, missing fields, then the state. Only a query
// that passes them all carries an outcome. With expected state "s", "error=access_denied&state=s"
// gives 200 and an AuthDenied, "code=a&state=x" gives the mismatch 400.
CallbackAnswer answer_callback(std::string_view query, std::string_view expected_state) {
  auto pairs = net::form_decode_pairs(query);
  if (!pairs) return bad_query(pairs.error());
  std::optional<std::string> code, state, error, description;
  for (auto& [key, value] : *pairs) {
    std::optional<std::string>* slot = key == "code"                ? &code
                                       : key == "state"             ? &state
                                       : key == "error"             ? &error
                                       : key == "error_description" ? &description
                                                                    : nullptr;
    if (!slot) continue;
    // Tests whether the field was seen, not whether it has text: "code=&code=a" is a duplicate
    // too. Unknown keys were skipped above and may repeat.
    if (*slot) return bad_query(fmt::format("duplicate field `{}`", key));
    *slot = std::move(value);
  }
  if (!error && !code) return bad_query("missing field `code`");
  if (!state) return bad_query("missing field `state`");
  // A refusal is checked like a grant: a forged one must not end the flow.
  if (*state != expected_state) return CallbackAnswer{400, std::string(kPlain), std::string(kMismatch), {}};
  // Looked at before the code, so a redirect carrying both is a refusal.
  if (error) {
    return CallbackAnswer{200, std::string(kHtml), std::string(kRefusedPage),
                          CallbackOutcome(AuthDenied{std::move(*error), std::move(description)})};
  }
  return CallbackAnswer{200, std::string(kHtml), std::string(kCompletePage),
                        CallbackOutcome(AuthCallback{std::move(*code), std::move(*state)})};
}

// Walks the query segment by segment and decodes only the value it returns. For
// "authorize?client_id=x&state=ab" it passes over "client_id=x" and returns "ab". The first state
// wins, and a string without "?" is searched as if it were all query.
std::optional<std::string> extract_state_param(std::string_view url) {
  const std::size_t q = url.find('?');
  std::string_view query = q == std::string_view::npos ? url : url.substr(q + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view segment = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = segment.find('=');
    // A bare "state" without "=" is passed over, not read as an empty value.
    if (eq == std::string_view::npos) continue;
    if (segment.substr(0, eq) == "state") return net::form_decode(segment.substr(eq + 1));
  }
  return std::nullopt;
}

namespace detail {

struct CallbackListenerState {
  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

// Held by shared_ptr from the server and its tasks. The mutex is needed because deliver() runs on
// the listener's executor while stop() may close the slot from another thread.
struct CallbackServerState {
  std::string expected_state;
  std::mutex mu;  // guards slot
  std::optional<runtime::OneshotSender<CallbackOutcome>> slot;
  std::optional<runtime::OneshotReceiver<CallbackOutcome>> receiver;  // next()'s alone
  std::optional<runtime::JoinHandle<void>> accept_task;
  std::atomic<int> connections{0};  // being served

  // The first outcome reaches the flow; later ones find the slot empty.
  void deliver(CallbackOutcome outcome) {
    std::lock_guard lock(mu);
    if (slot) {
      (void)slot->send(std::move(outcome));
      slot.reset();
    }
  }
  // Dropping the sender tells a waiting next() that nothing will come.
  void close_slot() {
    // Harmless when repeated: both stop() and the end of accept_loop come here.
    std::lock_guard lock(mu);
    slot.reset();
  }
};

}  // namespace detail

namespace {

http::response<http::string_body> make_response(http::status status, std::string_view type, std::string body) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, type);
  res.keep_alive(false);
  res.body() = std::move(body);
  // Sets Content-Length from the body, so it has to follow the body's assignment.
  res.prepare_payload();
  return res;
}

asio::awaitable<void> serve_connection(std::shared_ptr<detail::CallbackServerState> state, tcp::socket socket) {
  // Gives back the place accept_loop counted, on every way out, including the early return after a
  // failed read. The reference holds because state is a parameter and outlives this local.
  struct Count {
    std::atomic<int>& n;
    ~Count() { --n; }
  } count{state->connections};
  beast::tcp_stream stream(std::move(socket));
  // Set once, so reading and writing share the same ten seconds.
  stream.expires_after(kConnectionTimeLimit);
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHeadBytes);
  parser.body_limit(kMaxBodyBytes);
  boost::system::error_code ec;
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  const auto& req = parser.get();
  const std::string_view target(req.target().data(), req.target().size());
  const std::size_t q = target.find('?');
  // For "/callback?code=a&state=b" q is 9 and the path is "/callback"; without a "?" q is npos and
  // substr takes the whole target.
  const std::string_view path = target.substr(0, q);
  std::optional<CallbackOutcome> outcome;
  http::response<http::string_body> res;
  // Other requests a browser may make, such as for an icon, end here with 404 and leave the wait
  // untouched.
  if (path != "/callback") {
    res = make_response(http::status::not_found, kPlain, "Not Found");
  } else if (req.method() != http::verb::get) {
    res = make_response(http::status::method_not_allowed, kPlain, "Method Not Allowed");
    res.set(http::field::allow, "GET");
  } else {
    CallbackAnswer answer =
        answer_callback(q == std::string_view::npos ? std::string_view() : target.substr(q + 1), state->expected_state);
    res = make_response(static_cast<http::status>(answer.status), answer.content_type, std::move(answer.body));
    outcome = std::move(answer.outcome);
  }
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  // Handed over only now, so that the page is on its way before the flow
  // stops the server; a browser gone meanwhile still completed the step.
  if (outcome) state->deliver(std::move(*outcome));
  // Passing ec keeps a peer that has already gone from raising an exception here.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

asio::awaitable<void> accept_loop(std::shared_ptr<detail::CallbackServerState> state, tcp::acceptor acceptor) {
  const auto executor = acceptor.get_executor();
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) break;
    if (ec) continue;  // a connection that failed before it was taken
    // Counted before the spawn, so connections whose task has not yet run are included. With 16
    // being served, the next raises the count to 17, is taken off again and closed.
    if (++state->connections > kMaxConnections) {
      --state->connections;
      socket.close(ec);
      continue;
    }
    // Detached: each ends by its own time limit.
    (void)runtime::spawn(executor, serve_connection(state, std::move(socket)));
  }
  // Releases a next() still waiting when the loop ends; a connection finishing later finds the
  // slot empty and its outcome is dropped.
  state->close_slot();
}

}  // namespace

std::expected<CallbackListener, std::string> CallbackListener::bind(asio::any_io_executor executor) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  // Each step runs only if the one before succeeded, so ec still holds the first failure when it
  // is reported.
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("cannot bind localhost: " + ec.message());
  // Port 0 asked the system to choose, so the real number is known only after the bind.
  const auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected("cannot read local_addr: " + ec.message());
  auto state = std::make_unique<detail::CallbackListenerState>(
      detail::CallbackListenerState{std::move(executor), std::move(acceptor), local.port()});
  return CallbackListener(std::move(state));
}

CallbackListener::CallbackListener(std::unique_ptr<detail::CallbackListenerState> state) : state_(std::move(state)) {}
CallbackListener::CallbackListener(CallbackListener&&) noexcept = default;
CallbackListener& CallbackListener::operator=(CallbackListener&&) noexcept = default;
// These members are defaulted here because unique_ptr needs the complete CallbackListenerState to
// destroy it.
CallbackListener::~CallbackListener() = default;

// Reads through state_, so a moved-from listener must not be asked; the same goes for the two
// below.
std::uint16_t CallbackListener::port() const { return state_->port; }
std::string CallbackListener::address() const { return fmt::format("127.0.0.1:{}", state_->port); }
// The path must stay equal to the one serve_connection compares, or the redirect gets 404.
std::string CallbackListener::redirect_uri() const { return fmt::format("http://{}/callback", address()); }

CallbackServer::CallbackServer(CallbackListener listener, std::string expected_state)
    : state_(std::make_shared<detail::CallbackServerState>()) {
  auto [tx, rx] = runtime::oneshot_channel<CallbackOutcome>();
  // The state, sender and receiver are all in place before the spawn, since the loop may start on
  // another thread at once.
  state_->expected_state = std::move(expected_state);
  state_->slot.emplace(std::move(tx));
  state_->receiver.emplace(std::move(rx));
  const auto executor = listener.state_->executor;
  state_->accept_task.emplace(runtime::spawn(executor, accept_loop(state_, std::move(listener.state_->acceptor))));
}

CallbackServer::~CallbackServer() { stop(); }

// Aborts only the accept task; connections already being served keep the shared state and run on.
// Closing the slot makes a waiting next() return nullopt, while an outcome already delivered has
// left the slot. The destructor runs this again after an explicit call.
void CallbackServer::stop() {
  if (state_->accept_task) state_->accept_task->abort();
  state_->close_slot();
}

// The receiver lives in the shared state, not in this coroutine, so keep the server alive while
// awaiting.
asio::awaitable<std::optional<CallbackOutcome>> CallbackServer::next() {
  auto got = co_await state_->receiver->receive();
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

}  // namespace corvane::mcp
