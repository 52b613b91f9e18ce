/*
 * Turns each failure kind into its user-facing text, mostly a fixed prefix and the detail. The
 * prefixes nest: an AuthError of kind TokenRefresh with detail "x", wrapped by auth(), reads
 * "OAuth: OAuth token refresh failed: x".
 */
#include "mcp/oauth_error.h"

namespace corvane::mcp {

std::string AuthError::to_string() const {
  switch (kind) {
    case Kind::AuthorizationRequired: return "OAuth authorization required";
    case Kind::AuthorizationFailed: return "OAuth authorization failed: " + detail;
    case Kind::TokenExchange: return "OAuth token exchange failed: " + detail;
    case Kind::TokenRefresh: return "OAuth token refresh failed: " + detail;
    case Kind::Http: return "HTTP error: " + detail;
    case Kind::Protocol: return "OAuth error: " + detail;
    case Kind::Metadata: return "Metadata error: " + detail;
    case Kind::Url: return "URL parse error: " + detail;
    case Kind::NoAuthorizationSupport: return "No authorization support detected";
    case Kind::Internal: return "Internal error: " + detail;
    case Kind::Registration: return "Registration failed: " + detail;
  }
  // Reached only by a value outside the enumerators. Having no default lets compilers warn when a
  // new kind lacks its case.
  return detail;
}

std::string AuthorizationError::to_string() const {
  switch (kind) {
    case Kind::Auth: return "OAuth: " + message;
    // The message is ignored for this kind, so it may be left empty.
    case Kind::NoCacheDir:
      return "OAuth: cannot locate a cache directory on this platform. Set $XDG_CACHE_HOME (Linux) or %LOCALAPPDATA% "
             "(Windows) to a writable path.";
    case Kind::Cancelled: return message;
    case Kind::Internal: return "OAuth internal error: " + message;
  }
  return message;
}

}  // namespace corvane::mcp
