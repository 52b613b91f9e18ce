// The MCP tools one agent is offered: the tools of the connected servers
// that the profile's MCP-server filter allows, servers in connection
// order, each server's tools in its own order. Tool names carry no server
// prefix, so a tool whose name is already taken, by a built-in tool of the
// agent or by an earlier server's tool, is left out with a warning naming
// both; it never shadows the other.
//
// Pure apart from the warnings; any thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/settings/name_filter.h"
#include "llm/tool.h"
#include "mcp/server_handle.h"

namespace corvane::mcp {

// `filter` null: every server. `builtin` holds the names of the agent's
// other tools.
[[nodiscard]] std::vector<std::shared_ptr<llm::Tool>> mcp_tools_for_profile(std::span<const McpServerHandle> servers,
                                                                            const config::NameFilter* filter,
                                                                            std::span<const std::string> builtin);

}  // namespace corvane::mcp
