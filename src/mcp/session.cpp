/*
 * Runs the client side of an MCP session over a Transport. request() registers a reply slot under
 * a new id, sends the text and waits; read_loop() receives what the server sends, and SessionCore
 * matches each answer to its slot by id. Pings and other server requests are answered through an
 * outbox that write_loop() empties. Whatever ends the session goes through SessionCore::end(),
 * which fails the requests still waiting. initialize() has to succeed before tools are listed or
 * called, and close() stops both tasks before it closes the transport.
 */
#include "mcp/session.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "mcp/log_target.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"
#include "runtime/timeout.h"
#include "util/version.h"

namespace corvane::mcp {

using Answer = std::expected<Json, Error>;

namespace detail {

// The state that the Session and its read loop share. The write loop gets only the transport and
// the receiving end of the outbox, not the core, which owns the sending end.
struct SessionCore {
  boost::asio::any_io_executor executor;
  std::shared_ptr<Transport> transport;
  std::string server;
  runtime::Clock* clock;
  // Atomic, so that concurrent requests draw different ids without taking mu.
  std::atomic<std::int64_t> next_id{1};
  // Notifications and replies to the server, written by the outbox task so
  // that a destructor can queue one without waiting.
  runtime::UnboundedSender<std::string> outbox;

  mutable std::mutex mu;  // guards everything below; never held across a wait
  // One entry for each request that waits, by its id. An entry leaves through take(), end() or the
  // destructor of PendingRequest, and whichever removes it under mu is the only one to act on it.
  std::map<std::int64_t, runtime::OneshotSender<Answer>> pending;
  bool ended = false;
  std::string end_reason;
  // Empty until start() stores the handles, and empty again once close() has taken them; close()
  // tells by this whether the shutdown is its own to do.
  std::optional<runtime::JoinHandle<void>> reader;
  std::optional<runtime::JoinHandle<void>> writer;

  SessionCore(boost::asio::any_io_executor ex, std::unique_ptr<Transport> t, std::string name, runtime::Clock& c,
              runtime::UnboundedSender<std::string> out)
      : executor(std::move(ex)), transport(std::move(t)), server(std::move(name)), clock(&c), outbox(std::move(out)) {}

  // Marks the session ended and fails every waiting request. The first
  // reason stays.
  void end(std::string reason) {
    std::map<std::int64_t, runtime::OneshotSender<Answer>> waiting;
    {
      std::lock_guard lock(mu);
      if (ended) return;
      ended = true;
      end_reason = std::move(reason);
      // The slots are swapped out and answered after the lock is released. closed_error() locks mu
      // itself, so calling it inside this block would deadlock.
      waiting.swap(pending);
    }
    const Error closed = closed_error();
    for (auto& [id, reply] : waiting) (void)reply.send(std::unexpected(closed));
  }

  // Takes mu, so a caller must not hold it.
  [[nodiscard]] Error closed_error() const {
    std::lock_guard lock(mu);
    return Error{Error::Code::Closed, "the MCP session has ended: " + end_reason, {}, {}};
  }

  // The reply slot of a request, taken out; nothing when none waits for it.
  std::optional<runtime::OneshotSender<Answer>> take(const RequestId& id) {
    // Requests go out with integer ids, so an answer with the id "1" as a string matches nothing,
    // even while request 1 waits.
    if (!id.is_number_integer()) return std::nullopt;
    std::lock_guard lock(mu);
    const auto it = pending.find(id.get<std::int64_t>());
    if (it == pending.end()) return std::nullopt;
    // The sender is moved out and its entry erased, so a second answer with the same id finds no
    // slot.
    auto reply = std::move(it->second);
    pending.erase(it);
    return reply;
  }

  void queue(const Message& message) { (void)outbox.send(encode(message)); }

  void dispatch(Message message) {
    if (auto* response = std::get_if<Response>(&message)) {
      auto reply = take(response->id);
      // A slot can be gone because the request timed out or was abandoned and PendingRequest
      // erased it. The late answer is then only logged.
      if (!reply) {
        log::debug(kLogTarget, "MCP server '{}' answered request {}, which nothing waits for", server,
                   response->id.dump());
        return;
      }
      if (Json* result = std::get_if<Json>(&response->outcome)) {
        (void)reply->send(std::move(*result));
      } else {
        (void)reply->send(std::unexpected(server_error(std::get<RpcError>(response->outcome))));
      }
    } else if (auto* request = std::get_if<Request>(&message)) {
      // The client offers no capabilities: it answers pings and nothing else.
      if (request->method == "ping") {
        queue(Response{request->id, Json::object()});
      } else {
        queue(Response{request->id, RpcError{kMethodNotFound, "Method not found", std::nullopt}});
      }
    } else {
      log::debug(kLogTarget, "MCP server '{}' sent {}", server, std::get<Notification>(message).method);
    }
  }

  // Handles one item from the transport: either a Lost, which fails the request it names, or a
  // text that may hold several messages.
  void incoming(Incoming item) {
    if (auto* lost = std::get_if<Lost>(&item)) {
      if (auto reply = take(lost->id)) (void)reply->send(std::unexpected(std::move(lost->error)));
      return;
    }
    const std::string& text = std::get<std::string>(item);
    auto messages = decode(text);
    if (!messages) {
      // The request it answers fails now rather than at its time limit.
      AnswerIdScanner scanner;
      scanner.feed(text);
      // The scanner looks for the answer's id in the text that decode() refused. Without an id, or
      // when no request waits for it, the text is dropped with a warning.
      if (const auto id = scanner.answer_id()) {
        if (auto reply = take(RequestId(*id))) {
          (void)reply->send(std::unexpected(Error{
              Error::Code::Protocol, "the server's answer cannot be read: " + messages.error().to_string(), {}, {}}));
          return;
        }
      }
      log::warn(kLogTarget, "MCP server '{}' sent a message that was dropped: {}", server,
                messages.error().to_string());
      return;
    }
    for (auto& m : *messages) dispatch(std::move(m));
  }
};

}  // namespace detail

namespace {

// Feeds the core until the transport fails or reports the end of the connection. Both ways call
// end(), so waiting requests fail at once and not at their time limits. The shared pointer keeps
// the core alive while the loop runs.
boost::asio::awaitable<void> read_loop(std::shared_ptr<detail::SessionCore> core) {
  for (;;) {
    auto item = co_await core->transport->receive();
    if (!item) {
      core->end(item.error().to_string());
      co_return;
    }
    // The outer value says that receiving worked; an empty inner one means that the connection is
    // finished.
    if (!*item) {
      core->end("the server closed the connection");
      co_return;
    }
    core->incoming(std::move(**item));
  }
}

// Sends the queued texts one at a time, in the order they were queued. A failed send is only
// logged and the loop goes on, since nobody waits for the result.
boost::asio::awaitable<void> write_loop(std::shared_ptr<Transport> transport, runtime::Receiver<std::string> outbox,
                                        std::string server) {
  while (auto text = co_await outbox.receive()) {
    if (auto sent = co_await transport->send(std::move(*text), std::nullopt); !sent) {
      log::debug(kLogTarget, "MCP server '{}': a notification was not sent: {}", server, sent.error().to_string());
    }
  }
}

// Withdraws a request that is abandoned before its answer: its slot goes,
// and the server is told with notifications/cancelled (never for
// initialize, which may not be cancelled).
class PendingRequest {
 public:
  PendingRequest(detail::SessionCore& core, std::int64_t id, bool cancellable)
      : core_(core), id_(id), cancellable_(cancellable) {}
  // A copy would run the withdrawal in the destructor a second time.
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (settled_) return;
    bool was_waiting = false;
    {
      std::lock_guard lock(core_.mu);
      // The erase count settles the race with an answer. If request 7 times out while its slot is
      // still there, the count is 1 and the server is told; if the answer or end() took the slot
      // first, it is 0 and nothing is sent.
      was_waiting = core_.pending.erase(id_) > 0;
    }
    if (was_waiting && cancellable_) {
      // Goes through the outbox because a destructor cannot await a send.
      core_.queue(Notification{"notifications/cancelled", Json{{"requestId", id_}, {"reason", reason_}}});
    }
  }

  void settle() { settled_ = true; }
  void timed_out() { reason_ = "the request timed out"; }

 private:
  // A plain reference: the core has to outlive this guard, so the Session must stay alive until
  // its request() is finished.
  detail::SessionCore& core_;
  std::int64_t id_;
  bool cancellable_;
  bool settled_ = false;
  std::string reason_ = "the client no longer waits for the answer";
};

Error protocol(std::string message) { return Error{Error::Code::Protocol, std::move(message), {}, {}}; }

// Sends a request and waits for its answer; the caller bounds the whole.
boost::asio::awaitable<Answer> exchange(std::shared_ptr<Transport> transport, std::string text, std::int64_t id,
                                        runtime::OneshotReceiver<Answer> answer) {
  // A named local, so that the co_await expression below contains no temporary of this type;
  // request() gives the reason.
  RequestId request_id(id);
  auto sent = co_await transport->send(std::move(text), std::move(request_id));
  if (!sent) co_return std::unexpected(std::move(sent).error());
  // send() reports only whether the text went out. The answer arrives through the read loop, which
  // fills the slot that belongs to this receiver.
  auto got = co_await answer.receive();
  // Nothing received means that the sending side went away without an answer.
  if (!got) co_return std::unexpected(Error{Error::Code::Closed, "the session ended", {}, {}});
  co_return std::move(*got);
}

// Requires a name that is not empty and an inputSchema that is an object. A description may be
// missing or null, but any other type than a string is refused.
std::expected<ToolInfo, Error> parse_tool(const Json& tool) {
  if (!tool.is_object()) return std::unexpected(protocol("a tool is not an object"));
  const auto name = tool.find("name");
  if (name == tool.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    return std::unexpected(protocol("a tool has no name"));
  }
  ToolInfo out;
  out.name = name->get<std::string>();
  if (const auto d = tool.find("description"); d != tool.end() && !d->is_null()) {
    if (!d->is_string())
      return std::unexpected(protocol(fmt::format("tool '{}': the description is not a text", out.name)));
    out.description = d->get<std::string>();
  }
  const auto schema = tool.find("inputSchema");
  if (schema == tool.end() || !schema->is_object()) {
    return std::unexpected(protocol(fmt::format("tool '{}': inputSchema is not an object", out.name)));
  }
  out.input_schema = *schema;
  return out;
}

}  // namespace

// One malformed tool refuses the whole page, so a caller never gets a list with entries silently
// left out. An empty list is valid.
std::expected<ToolPage, Error> parse_tool_page(const Json& result) {
  if (!result.is_object()) return std::unexpected(protocol("the tools/list result is not an object"));
  const auto tools = result.find("tools");
  if (tools == result.end() || !tools->is_array()) {
    return std::unexpected(protocol("the tools/list result has no \"tools\" list"));
  }
  ToolPage page;
  for (const Json& tool : *tools) {
    auto info = parse_tool(tool);
    if (!info) return std::unexpected(std::move(info).error());
    page.tools.push_back(std::move(*info));
  }
  // A null cursor means the same as none: this is the last page.
  if (const auto next = result.find("nextCursor"); next != result.end() && !next->is_null()) {
    if (!next->is_string()) return std::unexpected(protocol("nextCursor is not a text"));
    page.next_cursor = next->get<std::string>();
  }
  return page;
}

std::shared_ptr<Session> Session::start(boost::asio::any_io_executor executor, std::unique_ptr<Transport> transport,
                                        std::string server, runtime::Clock& clock) {
  // The channel comes first because the core is built with its sending end and the writer with its
  // receiving end.
  auto [tx, rx] = runtime::unbounded_channel<std::string>();
  auto core = std::make_shared<detail::SessionCore>(executor, std::move(transport), server, clock, std::move(tx));
  auto reader = runtime::spawn(executor, read_loop(core));
  auto writer = runtime::spawn(executor, write_loop(core->transport, std::move(rx), std::move(server)));
  {
    // The tasks may already be running, so the handles are stored under the lock that guards them.
    std::lock_guard lock(core->mu);
    core->reader.emplace(std::move(reader));
    core->writer.emplace(std::move(writer));
  }
  return std::shared_ptr<Session>(new Session(std::move(core)));
}

Session::Session(std::shared_ptr<detail::SessionCore> core) : core_(std::move(core)) {}

// Only aborts the tasks, as a destructor cannot wait for them. Closing the transport and learning
// the end reason take close(); after it both handles are empty and nothing is left to abort here.
Session::~Session() {
  std::lock_guard lock(core_->mu);
  if (core_->reader) core_->reader->abort();
  if (core_->writer) core_->writer->abort();
}

boost::asio::any_io_executor Session::executor() const { return core_->executor; }

bool Session::is_closed() const {
  std::lock_guard lock(core_->mu);
  return core_->ended;
}

// Gives each call its own id and one-shot channel. The result is the server's answer, the error it
// sent, or an error of the session or the time limit.
boost::asio::awaitable<std::expected<Json, Error>> Session::request(std::string method, Json params, Limit limit) {
  const std::int64_t id = core_->next_id.fetch_add(1);
  auto [reply, answer] = runtime::oneshot_channel<Answer>();
  {
    // The check and the insertion share one lock. Otherwise end() could empty the map between
    // them, and this request would sit in an ended session until its time limit.
    std::lock_guard lock(core_->mu);
    if (core_->ended) {
      co_return std::unexpected(Error{Error::Code::Closed, "the MCP session has ended: " + core_->end_reason, {}, {}});
    }
    // Registered before the text is sent, because the answer may come in before send() returns.
    // The error above is built by hand because closed_error() would lock mu again.
    core_->pending.emplace(id, std::move(reply));
  }
  // From here on, leaving without settle() withdraws the request, also when this coroutine is
  // destroyed while it waits.
  PendingRequest pending(*core_, id, method != "initialize");
  // Built before the co_await: g++ 12 destroys temporaries of a co_await
  // expression twice.
  std::string text = encode(Request{id, method, std::move(params)});
  // The limit covers sending and waiting together. The outer result tells whether the time ran
  // out, the inner one is the answer.
  auto got = co_await runtime::timeout(*core_->clock, limit,
                                       exchange(core_->transport, std::move(text), id, std::move(answer)));
  if (!got) {
    // Only sets the reason; the guard's destructor withdraws the request and queues the
    // cancellation as this function returns.
    pending.timed_out();
    co_return std::unexpected(
        Error{Error::Code::TimedOut, fmt::format("no answer to {} within {}", method, describe_limit(limit)), {}, {}});
  }
  pending.settle();
  // Puts the core's recorded end reason in place of the general text from exchange().
  if (!*got && got->error().code == Error::Code::Closed) co_return std::unexpected(core_->closed_error());
  co_return std::move(*got);
}

// Awaits the transport directly instead of using the outbox, so the caller learns whether the send
// failed. Null params are left out of the message.
boost::asio::awaitable<std::expected<void, Error>> Session::notify(std::string method, Json params) {
  if (is_closed()) co_return std::unexpected(core_->closed_error());
  std::optional<Json> p;
  if (!params.is_null()) p = std::move(params);
  std::string text = encode(Notification{std::move(method), std::move(p)});
  co_return co_await core_->transport->send(std::move(text), std::nullopt);
}

boost::asio::awaitable<std::expected<ServerInfo, Error>> Session::initialize(Limit limit) {
  // Offers the first entry of kProtocolVersions. The server may answer with a different version,
  // and any other entry of that list is accepted below.
  Json params = {
      {"protocolVersion", kProtocolVersions[0]},
      {"capabilities", Json::object()},
      {"clientInfo", {{"name", "corvane"}, {"version", util::kVersion}}},
  };
  auto result = co_await request("initialize", std::move(params), limit);
  if (!result) co_return std::unexpected(std::move(result).error());
  if (!result->is_object()) co_return std::unexpected(protocol("the initialize result is not an object"));

  ServerInfo info;
  const auto version = result->find("protocolVersion");
  if (version == result->end() || !version->is_string()) {
    co_return std::unexpected(protocol("the initialize result has no protocolVersion"));
  }
  info.protocol_version = version->get<std::string>();
  bool spoken = false;
  for (const char* v : kProtocolVersions) spoken = spoken || info.protocol_version == v;
  if (!spoken) {
    co_return std::unexpected(protocol(
        fmt::format("the server speaks protocol version {}, which this client does not", info.protocol_version)));
  }
  // Capabilities and server info are optional here: if they are missing or have the wrong type,
  // the defaults stay. The server info needs both a name and a version.
  if (const auto caps = result->find("capabilities"); caps != result->end() && caps->is_object()) {
    info.capabilities = *caps;
  }
  if (const auto server = result->find("serverInfo"); server != result->end() && server->is_object()) {
    const auto name = server->find("name");
    const auto ver = server->find("version");
    if (name != server->end() && name->is_string() && ver != server->end() && ver->is_string()) {
      info.server = Implementation{name->get<std::string>(), ver->get<std::string>()};
    }
  }
  // Set before the notification below, so that this already goes out with the agreed version set
  // on the transport.
  core_->transport->set_protocol_version(info.protocol_version);
  std::string initialized = "notifications/initialized";
  auto sent = co_await notify(std::move(initialized), Json());
  if (!sent) co_return std::unexpected(std::move(sent).error());
  co_return info;
}

// Collects the pages until one comes without a cursor. The limit applies to each page's request,
// not to the whole list, and an error on a later page discards the tools gathered so far.
boost::asio::awaitable<std::expected<std::vector<ToolInfo>, Error>> Session::list_tools(Limit limit) {
  std::vector<ToolInfo> tools;
  std::optional<std::string> cursor;
  std::set<std::string> seen;
  for (std::size_t pages = 1;; ++pages) {
    Json params = Json::object();
    if (cursor) params["cursor"] = *cursor;
    auto result = co_await request("tools/list", std::move(params), limit);
    if (!result) co_return std::unexpected(std::move(result).error());
    auto page = parse_tool_page(*result);
    if (!page) co_return std::unexpected(std::move(page).error());
    for (auto& tool : page->tools) tools.push_back(std::move(tool));
    if (tools.size() > kMaxTools) {
      co_return std::unexpected(
          Error{Error::Code::TooLarge, fmt::format("the server lists more than {} tools", kMaxTools), {}, {}});
    }
    // Tested before the page limit, so a list that ends exactly on page kMaxToolPages is still
    // returned; only a further cursor there is an error.
    if (!page->next_cursor) co_return tools;
    if (pages >= kMaxToolPages) {
      co_return std::unexpected(
          Error{Error::Code::TooLarge, fmt::format("the tool list runs past {} pages", kMaxToolPages), {}, {}});
    }
    // A cursor seen before would page forever.
    if (!seen.insert(*page->next_cursor).second) {
      // With the cursors a, b, a the third page fails here, as the second insertion of a does
      // nothing.
      co_return std::unexpected(protocol(fmt::format("the tool list repeats the cursor \"{}\"", *page->next_cursor)));
    }
    cursor = std::move(page->next_cursor);
  }
}

// Hands back the result object as the server sent it, without looking inside.
boost::asio::awaitable<std::expected<Json, Error>> Session::call_tool(std::string name, Json arguments, Limit limit) {
  Json params = {{"name", std::move(name)}, {"arguments", std::move(arguments)}};
  co_return co_await request("tools/call", std::move(params), limit);
}

boost::asio::awaitable<std::string> Session::close() {
  std::optional<runtime::JoinHandle<void>> reader;
  std::optional<runtime::JoinHandle<void>> writer;
  {
    std::lock_guard lock(core_->mu);
    // Taking the handles out under the lock makes the first call the one that stops the tasks. A
    // later call finds none, skips the transport and returns the recorded reason.
    reader.swap(core_->reader);
    writer.swap(core_->writer);
  }
  if (reader) {
    // The task is aborted and joined before the transport is closed, so the read loop is no longer
    // receiving from it by then.
    reader->abort();
    (void)co_await reader->join();
  }
  if (writer) {
    writer->abort();
    (void)co_await writer->join();
  }
  // Fails the requests that still wait. If the session had already ended, for example because the
  // server closed the connection, that earlier reason stays and is what this returns.
  core_->end("cancelled");
  if (reader) co_await core_->transport->close();
  std::lock_guard lock(core_->mu);
  co_return core_->end_reason;
}

}  // namespace corvane::mcp
