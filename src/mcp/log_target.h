// The log target of every MCP client event.
#pragma once

namespace corvane::mcp {
inline constexpr const char* kLogTarget = "corvane::mcp_client";
}  // namespace corvane::mcp
