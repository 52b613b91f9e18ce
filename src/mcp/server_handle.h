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

namespace corvane::mcp {

// Only named here, so that the many units that hold the session's servers
// need none of the protocol's headers (and their JSON trees).
class McpTool;  // mcp/mcp_tool.h
class Session;  // mcp/session.h

class McpServerHandle {
 public:
  McpServerHandle(std::string name, std::shared_ptr<Session> session, std::vector<McpTool> tools);
  McpServerHandle(McpServerHandle&&) noexcept;  // defaulted in the .cpp
  McpServerHandle& operator=(McpServerHandle&&) noexcept = delete;
  ~McpServerHandle();

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::size_t tool_count() const;
  // A new copy of every tool, in the server's order, sharing the session.
  [[nodiscard]] std::vector<std::shared_ptr<llm::Tool>> into_tools() const;

 private:
  std::string name_;
  std::shared_ptr<Session> session_;  // null once moved from
  std::vector<McpTool> tools_;
};

}  // namespace corvane::mcp
