// McpServerConfig: one entry of the global file's "mcps" list, an MCP
// server the agent program may connect (list order is connection order),
// with its per-entry check, its effective authorisation and the
// configuration check across entries. Values and pure functions; any
// thread.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings/mcp_auth.h"
#include "config/yaml/config_error.h"
#include "config/yaml/reader.h"

namespace corvane::config {

enum class McpTransportType { Stdio, Sse, StreamableHttp };

// Exact spellings; "streamablehttp" is a second name of streamable-http.
inline constexpr std::array<Variant<McpTransportType>, 4> kMcpTransportTypes{{
    {"stdio", McpTransportType::Stdio},
    {"sse", McpTransportType::Sse},
    {"streamable-http", McpTransportType::StreamableHttp},
    {"streamablehttp", McpTransportType::StreamableHttp},
}};

// "stdio", "sse", "streamable-http".
[[nodiscard]] std::string_view to_string(McpTransportType type);

// A name as above, or a local tag naming it with an empty value ("!sse").
// An empty or null value is an unknown name, not the default.
[[nodiscard]] Status read_value(const Place& place, McpTransportType& out);

struct McpServerConfig {
  std::string name;  // required; non-blank and unique (check_mcps)
  McpTransportType type = McpTransportType::Stdio;
  std::optional<std::string> command;  // stdio
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> url;         // sse, streamable-http
  std::optional<std::string> auth_token;  // deprecated: a bare bearer token
  std::optional<McpAuth> auth;
  std::optional<std::map<std::string, std::string>> headers;
  bool enabled = true;  // false: validated and listed, never connected

  // All ten fields; env and headers as sets of pairs. Two lists are equal
  // when their entries are, pair by pair in order.
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

// "struct McpServerConfig"; texts, list items and map values take any
// scalar as written.
[[nodiscard]] Status read_value(const Place& place, McpServerConfig& out);

// The message of the first failing check, in this order: both auth_token
// and auth; an oauth client_secret without client_id; an HTTP transport
// without a url; stdio without a command ("empty" is zero length, nothing
// is trimmed). Reads only the entry; "enabled" plays no part.
[[nodiscard]] std::expected<void, std::string> validate(const McpServerConfig& server);

// The authorisation the MCP client uses: "auth" when present (a bearer
// token normalised, none when that leaves it empty; oauth as it is), else
// "auth_token" normalised as a bearer token, else none.
[[nodiscard]] std::optional<McpAuth> auth_resolved(const McpServerConfig& server);

// The deprecation text for an entry with "auth_token" and no "auth";
// empty otherwise.
[[nodiscard]] std::vector<std::string> deprecation_warnings(const McpServerConfig& server);

// The configuration check of the list, every entry enabled or not, in list
// order: a name blank after trimming ("must not be empty") or already used
// by an earlier entry ("duplicate MCP server '{}'"), at mcps.{i}.name; then
// validate's message at mcps.{i}.
[[nodiscard]] ConfigErrors check_mcps(std::span<const McpServerConfig> servers);

}  // namespace corvane::config
