// Why an OAuth authorisation of an MCP server failed. AuthError is the
// protocol side (discovery, registration, the token endpoint, the token
// cache), with one fixed text per kind; AuthorizationError is what the
// connection of a server sees, shown after "MCP server '{name}': ".
// Values; any thread.
#pragma once

#include <string>

namespace corvane::mcp {

struct AuthError {
  enum class Kind {
    AuthorizationRequired,   // "OAuth authorization required"
    AuthorizationFailed,     // "OAuth authorization failed: {}"
    TokenExchange,           // "OAuth token exchange failed: {}"
    TokenRefresh,            // "OAuth token refresh failed: {}"
    Http,                    // "HTTP error: {}"
    Protocol,                // "OAuth error: {}"
    Metadata,                // "Metadata error: {}"
    Url,                     // "URL parse error: {}"
    NoAuthorizationSupport,  // "No authorization support detected"
    Internal,                // "Internal error: {}"
    Registration,            // "Registration failed: {}"
  };
  Kind kind;
  std::string detail;

  [[nodiscard]] std::string to_string() const;
};

struct AuthorizationError {
  enum class Kind {
    Auth,        // "OAuth: " + the AuthError's text
    NoCacheDir,  // a fixed text asking for a cache directory
    Cancelled,   // the message alone: consent refused, the browser never came back, the time ran out
    Internal,    // "OAuth internal error: " + message
  };
  Kind kind;
  std::string message;  // Auth: the AuthError's text

  [[nodiscard]] static AuthorizationError auth(const AuthError& e) { return {Kind::Auth, e.to_string()}; }
  [[nodiscard]] std::string to_string() const;
};

}  // namespace corvane::mcp
