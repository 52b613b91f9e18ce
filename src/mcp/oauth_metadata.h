// Finding an MCP server's authorisation server: the protected-resource
// metadata of the MCP endpoint (RFC 9728; its URL from the 401's
// WWW-Authenticate `resource_metadata`, else the well-known paths), then
// the authorisation-server metadata of the first server it names
// (RFC 8414, or an OpenID configuration). A server without resource
// metadata is taken to be its own authorisation server.
//
// What is discovered is checked before anything is sent there: the
// metadata's `issuer` must be the issuer it was looked up for, and the
// issuer and every endpoint must be https (plain http only on loopback),
// since the token endpoint gets the code, the verifier and any client
// secret. Bodies are capped and every request has a time limit.
//
// Threads: discover() is awaited from a task; the rest is pure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/oauth_error.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"
#include "util/json/codecs.h"

namespace corvane::mcp {

struct ProtectedResourceMetadata {
  std::optional<std::string> resource;
  std::vector<std::string> authorization_servers;
  std::vector<std::string> scopes_supported;
};

struct AuthServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::vector<std::string> code_challenge_methods_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;
  std::vector<std::string> scopes_supported;
};

// The `resource_metadata` parameter of a WWW-Authenticate value.
[[nodiscard]] std::optional<std::string> resource_metadata_param(std::string_view www_authenticate);

// Where the resource metadata of `resource` may be: the path-inserted
// well-known URL first, then the root one.
[[nodiscard]] std::vector<std::string> resource_metadata_urls(std::string_view resource);
// Where the metadata of `issuer` may be, in the order tried.
[[nodiscard]] std::vector<std::string> auth_server_metadata_urls(std::string_view issuer);

// Whether `url` may receive credentials: https, or http to loopback.
// `what` names it in the error ("token_endpoint").
[[nodiscard]] std::expected<void, AuthError> check_credential_url(std::string_view url, std::string_view what);
// The metadata's issuer is the one looked up (compared as normalised
// URLs), and its endpoints may receive credentials.
[[nodiscard]] std::expected<void, AuthError> check_auth_server(const AuthServerMetadata& metadata,
                                                               std::string_view issuer);

// The MCP URL as the `resource` parameter carries it (RFC 8707).
[[nodiscard]] std::expected<std::string, AuthError> resource_identifier(std::string_view mcp_url);

[[nodiscard]] runtime::Awaitable<std::expected<AuthServerMetadata, AuthError>> discover_auth_server(
    const net::HttpClient& http, std::string mcp_url, std::optional<std::string> resource_metadata_url);

}  // namespace corvane::mcp

namespace corvane::util::json {
template <>
struct Codec<mcp::ProtectedResourceMetadata> : Described<mcp::ProtectedResourceMetadata> {};
extern template struct Described<mcp::ProtectedResourceMetadata>;
template <>
struct Codec<mcp::AuthServerMetadata> : Described<mcp::AuthServerMetadata> {};
extern template struct Described<mcp::AuthServerMetadata>;
}  // namespace corvane::util::json
