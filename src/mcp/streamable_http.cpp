/*
 * Sends each client message as one HTTP POST and turns the answer into items on a queue that
 * receive() drains. send() waits only for the status and headers; for a request it then spawns
 * read_answer(), which reads the body in the background and pushes its messages. HttpTransport and
 * the running readers share one State, whose mutex guards what changes after construction.
 * Failures up to the status come back from send(), while failures in the body arrive as Lost
 * through the queue. Await close() to delete the session; the destructor just aborts the readers.
 */
#include "mcp/streamable_http.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <list>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "util/text.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

// How much of an error answer's body goes into the error text.
constexpr std::size_t kErrorBodyBytes = 512;
// Closing waits this long for the server to delete the session.
constexpr auto kDeleteTimeLimit = 5s;

Error transport_error(std::string message) { return Error{Error::Code::Transport, std::move(message), {}, {}}; }
Error from_net(const net::Error& e) { return transport_error(e.to_string()); }

// The media type of a Content-Type value, lower case, without parameters.
std::string media_type(std::optional<std::string_view> value) {
  if (!value) return {};
  // Without a ';' find() gives npos and substr() takes the whole value. "Text/Plain;
  // charset=utf-8" is cut to "Text/Plain" and ends up as "text/plain".
  std::string out(util::trim_whitespace(value->substr(0, value->find(';'))));
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// Held by shared_ptr from the transport and from each read_answer() task, so a reader that is
// still running does not touch a destroyed State.
struct State {
  boost::asio::any_io_executor executor;
  net::HttpClient client;
  HttpSettings settings;
  runtime::UnboundedSender<Incoming> inbound;

  // No holder of this lock suspends: each co_await comes after the guard's scope has ended. Keep
  // it so, since a coroutine may resume on another thread and a std::mutex must be unlocked by the
  // thread that locked it.
  std::mutex mu;  // guards the fields below
  std::optional<std::string> session_id;
  std::optional<std::string> protocol_version;
  std::list<runtime::JoinHandle<void>> readers;
  bool closed = false;

  State(boost::asio::any_io_executor ex, net::HttpClient c, HttpSettings s, runtime::UnboundedSender<Incoming> in)
      : executor(std::move(ex)), client(std::move(c)), settings(std::move(s)), inbound(std::move(in)) {}

  // Builds what POST and DELETE share. Extra headers go in first because set() replaces: whatever
  // is set later, here or by the caller, wins over a configured header of the same name. `closed`
  // is not looked at, so close() can still build its DELETE after raising the flag.
  net::Request request(std::string method) {
    net::Request req = net::Request::make(std::move(method), settings.url);
    for (const net::Header& h : settings.headers) req.headers.set(h.name, h.value, true);
    // A token source has to be awaited, which this plain function cannot do, so the callers add
    // that token themselves.
    if (settings.bearer_token && !settings.token_source) {
      req.headers.set("authorization", "Bearer " + *settings.bearer_token, true);
    }
    std::lock_guard lock(mu);
    if (session_id) req.headers.set("mcp-session-id", *session_id);
    if (protocol_version) req.headers.set("mcp-protocol-version", *protocol_version);
    return req;
  }

  void push(Incoming item) { (void)inbound.send(std::move(item)); }

  void keep(runtime::JoinHandle<void> reader) {
    std::lock_guard lock(mu);
    // Finished readers are dropped whenever a new one comes, so their handles do not pile up over
    // a long session.
    readers.remove_if([](const runtime::JoinHandle<void>& r) { return r.is_finished(); });
    readers.push_back(std::move(reader));
  }
};

// The error an unsuccessful answer stands for, with the head of its body.
boost::asio::awaitable<Error> status_error(net::ResponseStream response, bool had_session) {
  // A 404 means an ended session only if there was a session id before the POST; otherwise it gets
  // the general text below.
  if (response.status() == 404 && had_session) {
    co_return transport_error("the server has ended the MCP session (HTTP 404)");
  }
  std::string head;
  for (;;) {
    auto piece = co_await response.next_chunk();
    // A read error ends the loop just as the body's end does: the status is still worth reporting,
    // with whatever head has arrived.
    if (!piece || !*piece) break;
    head += **piece;
    if (head.size() >= kErrorBodyBytes) break;
  }
  std::string text(util::trim_whitespace(util::truncate_to_char_boundary(head, kErrorBodyBytes)));
  if (text.empty()) co_return transport_error(fmt::format("the server answered HTTP {}", response.status()));
  co_return transport_error(fmt::format("the server answered HTTP {}: {}", response.status(), text));
}

// Reads a JSON answer body whole, up to the cap.
boost::asio::awaitable<std::expected<std::string, Error>> read_json_body(net::ResponseStream& response,
                                                                         std::size_t cap) {
  std::string body;
  for (;;) {
    auto piece = co_await response.next_chunk();
    if (!piece) co_return std::unexpected(from_net(piece.error()));
    if (!*piece) co_return body;
    // Checked before appending, so body never holds more than cap bytes; a body of exactly cap
    // bytes passes.
    if (body.size() + (*piece)->size() > cap) {
      co_return std::unexpected(
          Error{Error::Code::TooLarge, fmt::format("an answer of the server is larger than {} bytes", cap), {}, {}});
    }
    body += **piece;
  }
}

// Hands every message of the stream to the session.
boost::asio::awaitable<std::expected<void, Error>> read_event_stream(State& state, net::ResponseStream& response) {
  // The cap applies to each line and each event's data, not to the stream as a whole, which may be
  // far longer.
  EventStreamMessages messages(state.settings.max_message_bytes);
  for (;;) {
    auto piece = co_await response.next_chunk();
    if (!piece) co_return std::unexpected(from_net(piece.error()));
    if (!*piece) co_return std::expected<void, Error>{};
    auto taken = messages.feed(**piece);
    if (!taken) co_return std::unexpected(std::move(taken).error());
    for (auto& message : *taken) state.push(Incoming{std::move(message)});
  }
}

// Reads the body that answers request `id`, then reports the request lost
// in case the body held no answer (the session ignores that otherwise).
boost::asio::awaitable<void> read_answer(std::shared_ptr<State> state, net::ResponseStream response, RequestId id) {
  const std::string type = media_type(response.headers().get("content-type"));
  Error why = transport_error("the server's answer ended without a result");
  if (type == "text/event-stream") {
    if (auto r = co_await read_event_stream(*state, response); !r) why = std::move(r).error();
  } else if (type == "application/json") {
    auto body = co_await read_json_body(response, state->settings.max_message_bytes);
    if (body) {
      state->push(Incoming{std::move(*body)});
    } else {
      why = std::move(body).error();
    }
  } else if (response.status() == 202) {
    why = Error{Error::Code::Protocol, "the server accepted the request without answering it", {}, {}};
  } else {
    why = Error{Error::Code::Protocol, fmt::format("the server answered with the content type \"{}\"", type), {}, {}};
  }
  // Goes through the same queue after the body's messages, so a real answer reaches the session
  // ahead of it.
  state->push(Lost{std::move(id), std::move(why)});
}

class HttpTransport final : public Transport {
 public:
  HttpTransport(boost::asio::any_io_executor executor, net::HttpClient client, HttpSettings settings) {
    auto [tx, rx] = runtime::unbounded_channel<Incoming>();
    state_ = std::make_shared<State>(std::move(executor), std::move(client), std::move(settings), std::move(tx));
    inbound_.emplace(std::move(rx));
  }

  ~HttpTransport() override { abort_readers(); }

  boost::asio::awaitable<std::expected<void, Error>> send(std::string message,
                                                          std::optional<RequestId> request_id) override {
    const std::shared_ptr<TokenSource> auth = state_->settings.token_source;
    bool had_session = false;
    std::optional<net::ResponseStream> answered;
    // With a token source a 401 may be followed by one more try.
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
      net::Request req = state_->request("POST");
      req.headers.set("content-type", "application/json");
      req.headers.set("accept", "application/json, text/event-stream");
      // Copied, not moved: a second attempt needs the same bytes.
      req.body = message;
      std::optional<std::string> sent;
      if (auth) {
        auto token = co_await auth->token();
        if (!token) co_return std::unexpected(std::move(token).error());
        sent = std::move(*token);
        if (sent) req.headers.set("authorization", "Bearer " + *sent, true);
      }
      {
        // Tested after the token await and again on each attempt, since close() may have run in
        // the meantime.
        std::lock_guard lock(state_->mu);
        if (state_->closed) co_return std::unexpected(Error{Error::Code::Closed, "the transport is closed", {}, {}});
        had_session = state_->session_id.has_value();
      }
      auto opened = co_await state_->client.stream(std::move(req));
      if (!opened) co_return std::unexpected(from_net(opened.error()));
      // On the second attempt a 401 falls through and becomes the answer, so a token that stays
      // refused cannot loop.
      if (auth && attempt == 0 && opened->status() == 401) {
        std::optional<std::string> challenge;
        if (auto v = opened->headers().get("www-authenticate")) challenge = std::string(*v);
        if (co_await auth->unauthorized(std::move(sent), std::move(challenge))) continue;
      }
      answered.emplace(std::move(*opened));
    }
    // Always set here: `continue` is reachable in the first pass alone, and the second pass either
    // returns or fills it.
    net::ResponseStream response = std::move(*answered);
    if (auto sid = response.headers().get("mcp-session-id")) {
      std::lock_guard lock(state_->mu);
      state_->session_id = std::string(*sid);
    }
    if (response.status() < 200 || response.status() > 299) {
      Error failed = co_await status_error(std::move(response), had_session);
      co_return std::unexpected(std::move(failed));
    }
    // A notification or a reply needs no more than the acknowledgement.
    if (!request_id) co_return std::expected<void, Error>{};
    state_->keep(runtime::spawn(state_->executor, read_answer(state_, std::move(response), std::move(*request_id))));
    co_return std::expected<void, Error>{};
  }

  boost::asio::awaitable<std::expected<std::optional<Incoming>, Error>> receive() override {
    co_return co_await inbound_->receive();
  }

  // Raises the flag first, so that later sends are turned away, then aborts the readers, then
  // sends the DELETE. A second call returns at once.
  boost::asio::awaitable<void> close() override {
    std::optional<std::string> sid;
    {
      std::lock_guard lock(state_->mu);
      if (state_->closed) co_return;
      state_->closed = true;
      sid = state_->session_id;
    }
    abort_readers();
    if (!sid) co_return;
    // Telling the server is a courtesy: a failure changes nothing here.
    net::Request req = state_->request("DELETE");
    // The token wait and the DELETE have a limit of 5 s each, so the two together can take about
    // 10 s.
    req.timeout(kDeleteTimeLimit);
    if (const auto& auth = state_->settings.token_source) {
      // A refresh that hangs must not hold up the program's end.
      auto token = co_await runtime::timeout(kDeleteTimeLimit, auth->token());
      // Three layers: the timeout's result, the source's own result and the optional token. If one
      // of them is empty, the DELETE goes out without this token.
      if (token && *token && **token) req.headers.set("authorization", "Bearer " + ***token, true);
    }
    (void)co_await state_->client.send(std::move(req));
  }

  void set_protocol_version(std::string version) override {
    std::lock_guard lock(state_->mu);
    state_->protocol_version = std::move(version);
  }

 private:
  void abort_readers() {
    std::lock_guard lock(state_->mu);
    for (auto& reader : state_->readers) reader.abort();
    state_->readers.clear();
  }

  std::shared_ptr<State> state_;
  std::optional<runtime::Receiver<Incoming>> inbound_;
};

}  // namespace

std::unique_ptr<Transport> make_http_transport(boost::asio::any_io_executor executor, net::HttpClient client,
                                               HttpSettings settings) {
  return std::make_unique<HttpTransport>(std::move(executor), std::move(client), std::move(settings));
}

std::expected<std::vector<std::string>, Error> EventStreamMessages::feed(std::string_view chunk) {
  auto events = decoder_.feed(chunk);
  if (!events) {
    return std::unexpected(Error{
        Error::Code::TooLarge, fmt::format("an event of the server is larger than {} bytes", max_bytes_), {}, {}});
  }
  std::vector<std::string> out;
  for (auto& event : *events) {
    // An event without an event line counts as "message", so "data: b" yields "b", while "event:
    // ping" and an empty "data:" yield nothing.
    if (event.event == "message" && !event.data.empty()) out.push_back(std::move(event.data));
  }
  return out;
}

}  // namespace corvane::mcp
