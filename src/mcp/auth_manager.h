// The OAuth 2 client of one MCP server: holds the authorisation server's
// metadata, the client registration, the PKCE verifiers of pending
// authorisations and the current credentials, and speaks to the
// registration (RFC 7591) and token endpoints. Every credential it obtains
// is saved through the server's token cache before it is used.
//
//   AuthManager m(server, url, http, store);
//   if (!co_await m.initialize_from_store()) {
//     co_await m.discover(hint);  co_await m.register_client(redirect, scopes);
//     auto url = m.authorization_url(scopes);   ... browser ...
//     co_await m.exchange_code(code, state);
//   }
//   auto token = co_await m.access_token();     // renewed when (nearly) expired
//
// Threads: one task at a time (the flow, then the transport's token source
// behind its mutex).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mcp/oauth_error.h"
#include "mcp/oauth_metadata.h"
#include "mcp/token_cache.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"

namespace corvane::mcp {

struct OauthClientConfig {
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string redirect_uri;
  std::vector<std::string> scopes;
};

// Seconds since the Unix epoch; tests replace it.
using EpochClock = std::function<std::uint64_t()>;
[[nodiscard]] std::uint64_t system_epoch_seconds();

// A token this close to its end is renewed before it is sent.
inline constexpr std::uint64_t kRenewMarginSecs = 60;

class AuthManager {
 public:
  AuthManager(std::string mcp_url, net::HttpClient http, FilesystemCredentialStore store,
              EpochClock now = system_epoch_seconds);

  [[nodiscard]] const FilesystemCredentialStore& store() const { return store_; }
  [[nodiscard]] const std::optional<StoredCredentials>& credentials() const { return credentials_; }

  // Loads the cache: true when it holds a token response (the token is not
  // judged here; access_token() renews it when needed).
  runtime::Awaitable<std::expected<bool, AuthError>> initialize_from_store();
  // Finds and checks the authorisation server (oauth_metadata.h).
  runtime::Awaitable<std::expected<void, AuthError>> discover(std::optional<std::string> resource_metadata_url);
  void set_metadata(AuthServerMetadata metadata) { metadata_ = std::move(metadata); }
  [[nodiscard]] const std::optional<AuthServerMetadata>& metadata() const { return metadata_; }

  void configure_client(OauthClientConfig config) { client_ = std::move(config); }
  // Registers a public client named `client_name` and configures it.
  runtime::Awaitable<std::expected<void, AuthError>> register_client(std::string client_name, std::string redirect_uri,
                                                                     std::vector<std::string> scopes);
  // The URL to open, with a fresh state and PKCE challenge; the verifier
  // is kept under the state.
  [[nodiscard]] std::expected<std::string, AuthError> authorization_url();
  // The token request for a callback; the credentials are saved before
  // this returns.
  runtime::Awaitable<std::expected<void, AuthError>> exchange_code(std::string code, std::string state);
  // The current access token, renewed first when it has (nearly) expired
  // and a refresh token is held.
  runtime::Awaitable<std::expected<std::string, AuthError>> access_token();
  // Renews the token with the refresh token (TokenRefresh when none).
  runtime::Awaitable<std::expected<void, AuthError>> refresh();
  // Whether the token's lifetime (as the server gave it) is over, or
  // within the margin of it.
  [[nodiscard]] bool token_expired() const;

 private:
  runtime::Awaitable<std::expected<TokenResponse, AuthError>> token_request(
      std::vector<std::pair<std::string, std::string>> form, AuthError::Kind failure);
  runtime::Awaitable<std::expected<void, AuthError>> keep(TokenResponse token);

  std::string mcp_url_;
  net::HttpClient http_;
  FilesystemCredentialStore store_;
  EpochClock now_;
  std::optional<AuthServerMetadata> metadata_;
  std::optional<OauthClientConfig> client_;
  std::map<std::string, std::string> verifiers_;  // by state
  std::optional<StoredCredentials> credentials_;
};

}  // namespace corvane::mcp
