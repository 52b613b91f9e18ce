// A client session with one MCP server over a Transport: the handshake
// (protocol version, initialize, initialized), requests matched to their
// answers by id, tool listing across pages and tool calls. A task of its
// own reads the server's messages: it answers the server's pings, refuses
// every other request of the server as an unknown method, and drops
// notifications. A request abandoned before its answer (time limit, or the
// awaiting task cancelled) is withdrawn with notifications/cancelled.
//
//   auto session = Session::start(executor, std::move(transport), "fs");
//   auto info = co_await session->initialize(30s);
//   auto tools = co_await session->list_tools(30s);
//   co_await session->close();        // the reader stops, the transport ends
//
// Threads: every member may be used from several tasks at once; await
// them from tasks (spawn), as time limits need. Destroying the session
// without close() stops the reader and drops the transport at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/error.h"
#include "mcp/json_rpc.h"
#include "mcp/transport.h"
#include "runtime/awaitable.h"

namespace corvane::runtime {
class Clock;
Clock& real_clock();
}  // namespace corvane::runtime

namespace corvane::mcp {

// Protocol versions this client speaks, newest first; it asks for the first.
inline constexpr const char* kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// What a server says about itself in its initialize answer.
struct Implementation {
  std::string name;
  std::string version;
};

struct ServerInfo {
  std::string protocol_version;
  std::optional<Implementation> server;  // absent: the answer had no serverInfo
  Json capabilities = Json::object();
};

struct ToolInfo {
  std::string name;
  std::string description;  // empty when the server gave none
  Json input_schema = Json::object();
};

// Caps on what one tool listing may bring.
inline constexpr std::size_t kMaxToolPages = 1000;
inline constexpr std::size_t kMaxTools = 10000;

namespace detail {
struct SessionCore;  // session.cpp
}

class Session {
 public:
  using Limit = std::chrono::milliseconds;

  // Starts the reader on `executor`. `server` names the server in log
  // lines; time limits run on `clock`, which outlives the session.
  [[nodiscard]] static std::shared_ptr<Session> start(boost::asio::any_io_executor executor,
                                                      std::unique_ptr<Transport> transport, std::string server,
                                                      runtime::Clock& clock = runtime::real_clock());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The handshake: initialize, then the initialized notification. An answer
  // with a version this client does not speak is a Protocol error.
  runtime::Awaitable<std::expected<ServerInfo, Error>> initialize(Limit limit);

  // One request and its result; a JSON-RPC error answer is a Server error.
  runtime::Awaitable<std::expected<Json, Error>> request(std::string method, Json params, Limit limit);
  runtime::Awaitable<std::expected<void, Error>> notify(std::string method, Json params);

  // Every tool, page after page; `limit` bounds each page's request.
  runtime::Awaitable<std::expected<std::vector<ToolInfo>, Error>> list_tools(Limit limit);
  // The tools/call result as the server gave it.
  runtime::Awaitable<std::expected<Json, Error>> call_tool(std::string name, Json arguments, Limit limit);

  // Stops the reader and closes the transport; requests still waiting fail
  // as Closed. Returns why the session ended ("cancelled" when it was still
  // running, else what ended it). Later calls return the same at once.
  runtime::Awaitable<std::string> close();

  // The session has ended (closed, or the server went away).
  [[nodiscard]] bool is_closed() const;
  // Where the session's tasks run.
  [[nodiscard]] boost::asio::any_io_executor executor() const;

 private:
  explicit Session(std::shared_ptr<detail::SessionCore> core);
  std::shared_ptr<detail::SessionCore> core_;
};

// The tools of one tools/list result page, and its next cursor.
struct ToolPage {
  std::vector<ToolInfo> tools;
  std::optional<std::string> next_cursor;
};
[[nodiscard]] std::expected<ToolPage, Error> parse_tool_page(const Json& result);

}  // namespace corvane::mcp
