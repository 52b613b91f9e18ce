// Connecting the configured MCP servers at start-up. Servers are connected
// one after another in the order of the list; a disabled one is skipped
// without a word, and one that fails is logged and left out, so the result
// holds the handles of the servers that connected, in list order:
//
//   auto servers = co_await mcp::load_mcp_servers(config.mcps, options);
//
// Each server gets its own time limit for the handshake and, again, for
// listing its tools, so a server that never answers costs start-up at
// most twice that limit. A stdio server's error output goes to the log
// (debug level), line by line and bounded. An HTTP server with OAuth is
// authorised first (oauth_flow.h): from its token cache, or in the user's
// browser, which holds up the servers after it for as long as the user
// takes, within the OAuth time limit.
//
// Threads: await from a task; the sessions run on the awaiting task's
// executor.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings/mcp_server_config.h"
#include "mcp/error.h"
#include "mcp/mcp_tool.h"
#include "mcp/oauth_flow.h"
#include "mcp/server_handle.h"
#include "net/headers.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"

namespace corvane::mcp {

struct ConnectOptions {
  // Carries the requests of HTTP servers (start-up's client with the
  // configured time-outs).
  net::HttpClient http;
  // Bounds the handshake, and the tool listing, of one server.
  std::chrono::milliseconds connect_time_limit = std::chrono::seconds(30);
  ToolLimits tools;
  // Servers with OAuth: the token cache, the browser step, the time limit.
  OauthOptions oauth;
};

[[nodiscard]] runtime::Awaitable<std::vector<McpServerHandle>> load_mcp_servers(
    std::span<const config::McpServerConfig> servers, ConnectOptions options);

// Checks one entry and connects it by its transport.
[[nodiscard]] runtime::Awaitable<std::expected<McpServerHandle, Error>> connect_mcp_server(
    const config::McpServerConfig& server, const ConnectOptions& options);
[[nodiscard]] runtime::Awaitable<std::expected<McpServerHandle, Error>> connect_mcp_http(
    const config::McpServerConfig& server, const ConnectOptions& options);
[[nodiscard]] runtime::Awaitable<std::expected<McpServerHandle, Error>> connect_mcp_stdio(
    const config::McpServerConfig& server, const ConnectOptions& options);

// The entry's extra headers as sent: names in lower case, a later entry of
// the same name replacing an earlier one. An entry whose name is not an
// HTTP token or whose value holds a control character other than tab is
// left out with a warning naming the server and the key, never the value.
[[nodiscard]] net::Headers checked_headers(const config::McpServerConfig& server);

// The start-up warning for a bearer token or extra headers that would go
// over plain http to another machine, where anyone on the way can read
// them; nothing for https or a loopback host. Names the headers, never
// their values.
[[nodiscard]] std::optional<std::string> plain_http_warning(const config::McpServerConfig& server,
                                                            const std::optional<std::string>& token,
                                                            const net::Headers& headers);

// Whether `url` leads to this machine: a loopback address or "localhost".
[[nodiscard]] bool is_loopback_url(std::string_view url);

}  // namespace corvane::mcp
