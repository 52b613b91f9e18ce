/*
 * Reads MCP server entries, checks them and works out the authorisation each one uses. Reading
 * settles the shape of an entry alone; rules that span several fields are in validate, which
 * check_mcps runs on each server while it also checks the names across the list. auth_resolved and
 * deprecation_warnings look at a finished entry and do not validate it first.
 */
#include "config/settings/mcp_server_config.h"

#include <set>

#include <fmt/format.h>

#include "util/text.h"

namespace corvane::config {

std::string_view to_string(McpTransportType type) {
  for (const auto& v : kMcpTransportTypes) {
    if (v.value == type) return v.text;
  }
  // Reached for a value that is not in the table, such as one cast from an integer.
  return "stdio";
}

Status read_value(const Place& place, McpTransportType& out) {
  TRY(place.readable());
  const Node& node = place.node();
  if (const std::string_view tag = node.local_tag(); !tag.empty()) {
    // The tag names the variant; the value must then be empty.
    if (!place.is_null()) return std::unexpected(place.wrong_type("unit"));
    // The value was tested first, so a tag with something after it is a wrong type even when the
    // tag names no transport.
    for (const auto& v : kMcpTransportTypes) {
      if (v.text == tag) {
        out = v.value;
        return {};
      }
    }
    std::vector<std::string_view> texts;
    for (const auto& v : kMcpTransportTypes) texts.push_back(v.text);
    return std::unexpected(place.fail(util::unknown_variant(tag, texts)));
  }
  // Turns away maps and sequences, leaving untagged scalars for read_enum.
  if (!node.is_scalar()) return std::unexpected(place.wrong_type("a YAML tag starting with '!'"));
  return read_enum(place, kMcpTransportTypes, "enum McpTransportType", out);
}

Status read_value(const Place& place, McpServerConfig& out) {
  return Record(place, "struct McpServerConfig")
      .required("name", out.name)
      .defaulted("type", out.type)
      .defaulted("command", out.command)
      .defaulted("args", out.args)
      .defaulted("env", out.env)
      .defaulted("url", out.url)
      .defaulted("auth_token", out.auth_token)
      .defaulted("auth", out.auth)
      .defaulted("headers", out.headers)
      .defaulted("enabled", out.enabled)
      .read();
}

std::expected<void, std::string> validate(const McpServerConfig& server) {
  const std::string& name = server.name;
  // The checks stop at the first problem, so an entry with both fields and no url reports the
  // fields alone.
  if (server.auth_token && server.auth) {
    return std::unexpected(fmt::format(
        "MCP server '{}': cannot set both `auth_token` and `auth`. Migrate `auth_token` to `auth: {{ type: bearer, "
        "token: \"…\" }}` and remove the legacy field.",
        name));
  }
  // Null without "auth" or with a bearer one, which skips the check. A client_id without a secret
  // passes.
  if (const McpAuth::Oauth* oauth = server.auth ? server.auth->oauth() : nullptr;
      oauth && oauth->client_secret && !oauth->client_id) {
    return std::unexpected(
        fmt::format("MCP server '{}': `auth.client_secret` is set but `auth.client_id` is missing. Either provide both "
                    "(static-credentials path) or remove both (dynamic registration path).",
                    name));
  }
  // Empty text counts as missing, but blanks do not: " " passes.
  const auto missing = [](const std::optional<std::string>& text) { return !text || text->empty(); };
  if (server.type != McpTransportType::Stdio && missing(server.url)) {
    return std::unexpected(
        fmt::format("MCP server '{}': 'url' is required for {} transport", name, to_string(server.type)));
  }
  if (server.type == McpTransportType::Stdio && missing(server.command)) {
    return std::unexpected(fmt::format("MCP server '{}': 'command' is required for stdio transport", name));
  }
  return {};
}

std::optional<McpAuth> auth_resolved(const McpServerConfig& server) {
  const auto bearer = [](std::string_view token) -> std::optional<McpAuth> {
    std::string normalized = normalize_token(token);
    if (normalized.empty()) return std::nullopt;
    return McpAuth{McpAuth::Bearer{std::move(normalized)}};
  };
  if (server.auth) {
    // An "auth" whose token is blank gives no authorisation at all; auth_token is not tried in its
    // place.
    if (const McpAuth::Bearer* b = server.auth->bearer()) return bearer(b->token);
    return server.auth;
  }
  if (server.auth_token) return bearer(*server.auth_token);
  return std::nullopt;
}

std::vector<std::string> deprecation_warnings(const McpServerConfig& server) {
  if (!server.auth_token || server.auth) return {};
  return {fmt::format(
      "MCP server '{}': `auth_token` is deprecated; use `auth: {{ type: bearer, token: \"…\" }}` instead. The legacy "
      "field will be removed in a future release.",
      server.name)};
}

ConfigErrors check_mcps(std::span<const McpServerConfig> servers) {
  ConfigErrors out;
  // Views of the servers' own names, which stay unchanged for as long as the set lives.
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const McpServerConfig& server = servers[i];
    const KeyPath entry{PathSeg::key("mcps"), PathSeg::index(i)};
    // A blank name never enters the set, so two of them give two "must not be empty" problems and
    // no duplicate. Other names are compared untrimmed: "a" and "a " are different servers.
    if (util::trim_whitespace(server.name).empty()) {
      out.push_back({ConfigFileKind::Global, at(entry, {"name"}), "must not be empty"});
    } else if (!names.insert(server.name).second) {
      out.push_back(
          {ConfigFileKind::Global, at(entry, {"name"}), fmt::format("duplicate MCP server '{}'", server.name)});
    }
    // Runs even when the name was refused, so one entry can add two problems: one at its name, one
    // at the entry itself.
    if (auto valid = validate(server); !valid) out.push_back({ConfigFileKind::Global, entry, std::move(valid).error()});
  }
  return out;
}

}  // namespace corvane::config
