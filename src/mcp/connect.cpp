/*
 * Turns configured MCP entries into live server handles. load_mcp_servers() passes each enabled
 * entry to connect_mcp_server(), which validates it and picks the stdio or the HTTP path; both
 * build a transport and end in start_session(), which runs the handshake and lists the tools.
 * Errors travel back as values and gain a prefix on the way, and only the loop at the top logs
 * them and goes on with the next server. For HTTP, authorisation and header checks come before the
 * transport is made, because its settings are moved into it.
 */
#include "mcp/connect.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "log/log.h"
#include "mcp/log_target.h"
#include "mcp/stdio_transport.h"
#include "mcp/streamable_http.h"
#include "net/http_url.h"

namespace corvane::mcp {
namespace {

Error config_error(std::string message) { return Error{Error::Code::Config, std::move(message), {}, {}}; }

// The error with a text in front, keeping its kind.
Error prefixed(Error error, std::string_view prefix) {
  // to_string() has to run before the context is cleared, so that whatever the text draws from it
  // is kept in the new message.
  error.message = std::string(prefix) + error.to_string();
  error.context.clear();
  return error;
}

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. The neighbours stay
  // outside the range: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  // The bytes are taken as unsigned, so those from 0x80 up pass instead of comparing as negative.
  // A line break is refused, as it would end the header early; an empty value passes.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 32 || c == 127)) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Folds ASCII only, whatever the locale.
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

// The handshake and the tool listing over a fresh transport; whatever
// fails discards the session and so the transport.
boost::asio::awaitable<std::expected<McpServerHandle, Error>> start_session(const config::McpServerConfig& server,
                                                                            std::unique_ptr<Transport> transport,
                                                                            const ConnectOptions& options) {
  const auto executor = co_await boost::asio::this_coro::executor;
  auto session = Session::start(executor, std::move(transport), server.name);
  auto info = co_await session->initialize(options.connect_time_limit);
  if (!info) {
    (void)co_await session->close();
    // The close above is awaited first, so a server that failed the handshake has been shut down
    // before the caller moves on to the next one.
    co_return std::unexpected(prefixed(std::move(info).error(), "Failed to connect to MCP server: "));
  }
  // An answer without server details counts as a failure; the log line below dereferences them.
  if (!info->server) {
    (void)co_await session->close();
    co_return std::unexpected(Error{Error::Code::Protocol, "Can't get MCP info", {}, {}});
  }
  log::info(kLogTarget, "Connected to MCP server '{}': ({}:{})", server.name, info->server->name,
            info->server->version);
  auto listed = co_await session->list_tools(options.connect_time_limit);
  if (!listed) {
    (void)co_await session->close();
    co_return std::unexpected(std::move(listed).error());
  }
  std::vector<McpTool> tools;
  tools.reserve(listed->size());
  // Every tool is given the same session, so it may be moved into the handle only after this loop.
  for (ToolInfo& tool : *listed) tools.emplace_back(std::move(tool), session, options.tools);
  log::info(kLogTarget, "MCP server '{}' has {} tools", server.name, tools.size());
  co_return McpServerHandle(server.name, std::move(session), std::move(tools));
}

}  // namespace

bool is_loopback_url(std::string_view url) {
  const auto parsed = net::HttpUrl::parse(url);
  if (!parsed) return false;
  const net::UrlHost& host = parsed->host();
  switch (host.kind) {
    case net::UrlHost::Kind::Ipv4: return (host.ipv4 >> 24) == 127;
    case net::UrlHost::Kind::Ipv6: return host.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    case net::UrlHost::Kind::Domain:
      // ".localhost" is 10 characters long, so the size test asks for a label in front:
      // "api.localhost" passes, the bare suffix does not. Names are compared as text, without a
      // lookup.
      return host.text == "localhost" || (host.text.size() > 10 && host.text.ends_with(".localhost"));
  }
  return false;
}

std::optional<std::string> plain_http_warning(const config::McpServerConfig& server,
                                              const std::optional<std::string>& token, const net::Headers& headers) {
  // Only the presence of the token matters here; its text is never used.
  if (!server.url || (!token && headers.empty())) return std::nullopt;
  const auto parsed = net::HttpUrl::parse(*server.url);
  if (!parsed || parsed->scheme() != "http" || is_loopback_url(*server.url)) return std::nullopt;
  std::string what;
  if (token) what = "the bearer token";
  if (!headers.empty()) {
    std::string names;
    for (const net::Header& h : headers) names += fmt::format("{}'{}'", names.empty() ? "" : ", ", h.name);
    // With a token and headers a and b this yields "the bearer token and the headers 'a', 'b'";
    // without a token the " and " falls away.
    what += fmt::format("{}the header{} {}", token ? " and " : "", headers.size() > 1 ? "s" : "", names);
  }
  return fmt::format("MCP server '{}': {} go in clear text over plain http to {} — use https", server.name, what,
                     parsed->host().text);
}

net::Headers checked_headers(const config::McpServerConfig& server) {
  net::Headers out;
  if (!server.headers) return out;
  for (const auto& [key, value] : *server.headers) {
    if (!valid_header_name(key) || !valid_header_value(value)) {
      log::warn(kLogTarget, "MCP server '{}': header '{}' is not a valid HTTP header and is skipped", server.name, key);
      continue;
    }
    // Lowering the name first makes X-Api-Key and x-api-key the same entry, so the one visited
    // later wins.
    out.set(lower(key), value, true);
  }
  return out;
}

boost::asio::awaitable<std::expected<McpServerHandle, Error>> connect_mcp_http(const config::McpServerConfig& server,
                                                                               const ConnectOptions& options) {
  if (!server.url) co_return std::unexpected(config_error("HTTP transport requires 'url'"));
  log::info(kLogTarget, "Connecting to MCP server '{}' at {}", server.name, *server.url);
  for (const std::string& warning : config::deprecation_warnings(server)) log::warn(kLogTarget, "{}", warning);

  HttpSettings settings;
  settings.url = *server.url;
  if (const auto auth = config::auth_resolved(server)) {
    if (const auto* bearer = auth->bearer()) {
      settings.bearer_token = bearer->token;
    } else if (const auto* oauth = auth->oauth()) {
      // Awaited before any transport exists; if authorisation fails, no session is started.
      auto session = co_await authorize(server.name, *server.url, *oauth, options.http, options.oauth);
      if (!session) {
        co_return std::unexpected(Error{
            Error::Code::Auth, fmt::format("MCP server '{}': {}", server.name, session.error().to_string()), {}, {}});
      }
      settings.token_source = std::move(*session);
    }
  }
  settings.headers = checked_headers(server);
  // "oauth" is only a marker that tells plain_http_warning() a token will be sent; it does not
  // enter the settings.
  const auto token = settings.token_source ? std::optional<std::string>("oauth") : settings.bearer_token;
  // Has to come before the settings are moved into the transport. It sees the checked headers, so
  // a skipped one is not named.
  if (auto warning = plain_http_warning(server, token, settings.headers)) {
    log::warn(kLogTarget, "{}", *warning);
  }

  const auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await start_session(server, make_http_transport(executor, options.http, std::move(settings)), options);
}

boost::asio::awaitable<std::expected<McpServerHandle, Error>> connect_mcp_stdio(const config::McpServerConfig& server,
                                                                                const ConnectOptions& options) {
  if (!server.command) co_return std::unexpected(config_error("stdio transport requires 'command'"));
  StdioSettings settings;
  settings.server = server.name;
  settings.command = *server.command;
  if (server.args) settings.args = *server.args;
  // Without args or env in the entry, the defaults of StdioSettings stay.
  if (server.env) settings.env.assign(server.env->begin(), server.env->end());
  const auto executor = co_await boost::asio::this_coro::executor;
  auto transport = spawn_stdio_transport(executor, std::move(settings));
  if (!transport) co_return std::unexpected(prefixed(std::move(transport).error(), "Failed to create child process: "));
  co_return co_await start_session(server, std::move(*transport), options);
}

boost::asio::awaitable<std::expected<McpServerHandle, Error>> connect_mcp_server(const config::McpServerConfig& server,
                                                                                 const ConnectOptions& options) {
  if (auto valid = config::validate(server); !valid) {
    co_return std::unexpected(config_error("Invalid MCP server config: " + valid.error()));
  }
  switch (server.type) {
    case config::McpTransportType::Stdio: co_return co_await connect_mcp_stdio(server, options);
    case config::McpTransportType::Sse:
      log::warn(kLogTarget,
                "MCP server '{}': transport_type 'sse' is deprecated; routing through streamable-http. Set 'type: "
                "streamable-http' in your config to silence this warning.",
                server.name);
      co_return co_await connect_mcp_http(server, options);
    case config::McpTransportType::StreamableHttp: co_return co_await connect_mcp_http(server, options);
  }
  // Reached only if the type holds a value outside the enumerators handled above.
  co_return std::unexpected(config_error("unknown transport"));
}

boost::asio::awaitable<std::vector<McpServerHandle>> load_mcp_servers(std::span<const config::McpServerConfig> servers,
                                                                      ConnectOptions options) {
  std::vector<McpServerHandle> out;
  // Only an empty list is reported; a list of disabled entries ends just as empty but without this
  // line.
  if (servers.empty()) {
    log::info(kLogTarget, "No MCP servers configured");
    co_return out;
  }
  // The span does not own its entries, so the caller must keep them alive until this coroutine
  // ends; the options are its own copy.
  for (const config::McpServerConfig& server : servers) {
    if (!server.enabled) continue;
    log::info(kLogTarget, "Connecting to MCP server: {}", server.name);
    auto handle = co_await connect_mcp_server(server, options);
    if (!handle) {
      log::error(kLogTarget, "Failed to connect to MCP server '{}': {}", server.name, handle.error().to_string());
      continue;
    }
    out.push_back(std::move(*handle));
  }
  co_return out;
}

}  // namespace corvane::mcp
