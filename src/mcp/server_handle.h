// McpServerHandle: one connected MCP server, its configured name, its
// client session and its tools. Dropping the handle closes the session in
// the background, on the executor the session runs on: a child server is
// ended and reaped, an HTTP session deleted. Tools already handed out keep
// working until then and fail afterwards.
//
// Threads: a handle is read-only after connection; any thread may read it
// and call into_tools(). Drop it while its executor still runs (tasks left
// on a stopped executor end with it, and their child is killed then).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "llm/tool.h"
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

 private:
  std::string name_;
  std::shared_ptr<Session> session_;  // null once moved from
  std::vector<McpTool> tools_;
};

}  // namespace corvane::mcp
