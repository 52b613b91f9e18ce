// McpServerHandle: one connected MCP server, its configured name, its
// client session and its tools. Dropping the handle closes the session in
// the background, on the executor the session runs on: a child server is
// ended and reaped, an HTTP session deleted. Tools already handed out keep
// working until then and fail afterwards. The program's end closes them
// all first and waits (close_all), so that is done before the runtime goes.
// A handle may also stand for a server still connecting, filled in later
// (adopt), so a frontend need not wait for a slow authorisation.
//
// Threads: any thread may read a handle, call into_tools() or adopt(). Drop it while its executor still runs (tasks left
// on a stopped executor end with it, and their child is killed then).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "llm/tool.h"
#include "runtime/awaitable.h"

namespace corvane::mcp {

// Only named here, so that the many units that hold the session's servers
// need none of the protocol's headers (and their JSON trees).
class McpTool;  // mcp/mcp_tool.h
class Session;  // mcp/session.h

class McpServerHandle {
 public:
  McpServerHandle(std::string name, std::shared_ptr<Session> session, std::vector<McpTool> tools);
  // A server still connecting: no tools until adopt() hands them over.
  explicit McpServerHandle(std::string name);
  McpServerHandle(McpServerHandle&&) noexcept;  // defaulted in the .cpp
  McpServerHandle& operator=(McpServerHandle&&) noexcept = delete;
  ~McpServerHandle();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::size_t tool_count() const;
  // Whether the server is connected (a late one once it was adopted).
  [[nodiscard]] bool connected() const;
  // A new copy of every tool, in the server's order, sharing the session.
  [[nodiscard]] std::vector<std::shared_ptr<llm::Tool>> into_tools() const;
  // Takes over the session and tools of `late`, the same server connected
  // after this handle was handed out. Any thread.
  void adopt(McpServerHandle late) const;
  // Closes the session now and waits until it is closed; the tools fail
  // from then on. A later close (or the drop) finds it closed.
  runtime::Awaitable<void> close() const;

 private:
  struct Slot {
    mutable std::mutex mu;  // guards both
    std::shared_ptr<Session> session;
    std::vector<McpTool> tools;
  };
  std::string name_;
  std::shared_ptr<Slot> slot_;  // null once moved from
};

// How many of `servers` are connected: a session whose agent was built
// with fewer builds it again to take the late ones in.
[[nodiscard]] std::size_t connected_count(const std::vector<McpServerHandle>& servers);

// Closes every server at once and waits for all: a child gets the end of
// its input and a moment to exit before its group is ended, an HTTP
// session is deleted; each within its transport's bounds.
runtime::Awaitable<void> close_all(const std::vector<McpServerHandle>& servers);

}  // namespace corvane::mcp
