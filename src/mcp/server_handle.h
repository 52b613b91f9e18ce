// McpServerHandle: one connected MCP server, its configured name, its
// client session and its tools. Dropping the handle closes the session in
// the background, on the executor the session runs on: a child server is
// ended and reaped, an HTTP session deleted. Tools already handed out keep
// working until then and fail afterwards. The program's end closes them
// all first and waits (close_all), so that is done before the runtime goes.
//
// Threads: a handle is read-only after connection; any thread may read it
// and call into_tools(). Drop it while its executor still runs (tasks left
// on a stopped executor end with it, and their child is killed then).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "llm/tool.h"
#include "runtime/awaitable.h"
#include "mcp/mcp_tool.h"
#include "mcp/session.h"

namespace corvane::mcp {

class McpServerHandle {
 public:
  McpServerHandle(std::string name, std::shared_ptr<Session> session, std::vector<McpTool> tools);
  McpServerHandle(McpServerHandle&&) noexcept = default;
  McpServerHandle& operator=(McpServerHandle&&) noexcept = delete;
  ~McpServerHandle();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::size_t tool_count() const { return tools_.size(); }
  // A new copy of every tool, in the server's order, sharing the session.
  [[nodiscard]] std::vector<std::shared_ptr<llm::Tool>> into_tools() const;
  // Closes the session now and waits until it is closed; the tools fail
  // from then on. A later close (or the drop) finds it closed.
  runtime::Awaitable<void> close() const;

 private:
  std::string name_;
  std::shared_ptr<Session> session_;  // null once moved from
  std::vector<McpTool> tools_;
};

// Closes every server at once and waits for all: a child gets the end of
// its input and a moment to exit before its group is ended, an HTTP
// session is deleted; each within its transport's bounds.
runtime::Awaitable<void> close_all(const std::vector<McpServerHandle>& servers);

}  // namespace corvane::mcp
