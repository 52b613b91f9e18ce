// McpAuth: how the MCP client authorises itself to an HTTP MCP server, the
// "auth" key of an MCP server entry. Values and pure functions; any thread.
//
// Written as a map with "type" and the kind's keys (in any order), or as a
// sequence of the kind followed by its keys in declaration order:
//     auth: {type: bearer, token: "..."}      auth: [bearer, "..."]
//     auth: {type: oauth, client_id: app, scopes: [read]}
// Except for "type", values keep their YAML kind: a token written as a plain
// number or boolean is refused rather than taken as its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/yaml/reader.h"

namespace corvane::config {

struct McpAuth {
  // A static bearer credential.
  struct Bearer {
    std::string token;
    friend bool operator==(const Bearer&, const Bearer&) = default;
  };
  // The OAuth 2 authorisation-code flow: with client_id the static
  // credentials (client_secret when present), without it a client
  // registered dynamically with the server.
  struct Oauth {
    std::optional<std::string> client_id;
    std::optional<std::string> client_secret;
    std::vector<std::string> scopes;
    friend bool operator==(const Oauth&, const Oauth&) = default;
  };

  std::variant<Bearer, Oauth> kind;

  [[nodiscard]] const Bearer* bearer() const { return std::get_if<Bearer>(&kind); }
  [[nodiscard]] const Oauth* oauth() const { return std::get_if<Oauth>(&kind); }
  friend bool operator==(const McpAuth&, const McpAuth&) = default;
};

// Problems with the kind's value are reported at it ("type", or the first
// item); every other problem at the "auth" place itself.
[[nodiscard]] Status read_value(const Place& place, McpAuth& out);

// A token as sent: a leading "Bearer " (exactly so, tested once, before
// trimming) dropped, then Unicode white space trimmed from both ends.
[[nodiscard]] std::string normalize_token(std::string_view token);

}  // namespace corvane::config
