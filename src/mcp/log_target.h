// The log targets of the MCP client and of its OAuth authorisation.
#pragma once

namespace corvane::mcp {
inline constexpr const char* kLogTarget = "corvane::mcp_client";
inline constexpr const char* kAuthLogTarget = "corvane::mcp_auth";
}  // namespace corvane::mcp
