// The OAuth 2 authorisation of an MCP server over streamable HTTP: the
// authorisation-code grant with PKCE in the user's browser, remembered in
// the server's token cache so later starts skip the browser.
//
//   auto auth = co_await authorize(name, url, oauth, options);  // may wait for the user
//   settings.token_source = *auth;                              // the transport sends its token
//
// authorize() loads the cache; without a cached token it asks the server
// (an unauthenticated request, whose 401 names the resource metadata),
// discovers the authorisation server, binds the loopback callback, uses
// the configured client or registers one, shows the URL, waits for the
// redirect and exchanges the code. The browser road has an overall time
// limit; a refused consent ends it as cancelled.
//
// The returned session is the transport's TokenSource: it renews an
// expired token with the refresh token before a request, and when the
// server answers 401 it renews, or failing that runs the browser road
// again, once per request.
//
// Threads: await authorize() from a task; the session is used by any
// task, its manager behind an async mutex.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/settings/mcp_auth.h"
#include "mcp/auth_manager.h"
#include "mcp/browser.h"
#include "mcp/oauth_error.h"
#include "mcp/streamable_http.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"

namespace corvane::runtime {
class Clock;
Clock& real_clock();
}  // namespace corvane::runtime

namespace corvane::mcp {

using OauthParams = config::McpAuth::Oauth;

// How long the browser road may take, from discovery to the token.
inline constexpr std::chrono::milliseconds kDefaultAuthTimeLimit = std::chrono::minutes(5);

struct OauthOptions {
  std::optional<std::filesystem::path> cache_dir;  // none: util::mcp_auth_dir()
  BrowserStep browser = BrowserStep::from_environment();
  std::chrono::milliseconds time_limit = kDefaultAuthTimeLimit;
  runtime::Clock* clock = &runtime::real_clock();
  EpochClock epoch = system_epoch_seconds;
};

class OauthSession;

[[nodiscard]] runtime::Awaitable<std::expected<std::shared_ptr<OauthSession>, AuthorizationError>> authorize(
    std::string server, std::string url, OauthParams params, net::HttpClient http, OauthOptions options);

class OauthSession final : public TokenSource, public std::enable_shared_from_this<OauthSession> {
 public:
  OauthSession(std::string server, std::string url, OauthParams params, net::HttpClient http, OauthOptions options,
               FilesystemCredentialStore store);
  ~OauthSession() override;

  runtime::Awaitable<std::expected<std::optional<std::string>, Error>> token() override;
  runtime::Awaitable<bool> unauthorized(std::optional<std::string> sent,
                                        std::optional<std::string> www_authenticate) override;

 private:
  friend runtime::Awaitable<std::expected<std::shared_ptr<OauthSession>, AuthorizationError>> authorize(
      std::string, std::string, OauthParams, net::HttpClient, OauthOptions);
  // The browser road under the time limit.
  runtime::Awaitable<std::expected<void, AuthorizationError>> run_flow(std::optional<std::string> resource_metadata);
  runtime::Awaitable<std::expected<void, AuthorizationError>> browser_road(
      std::optional<std::string> resource_metadata);

  struct Locked;  // oauth_flow.cpp: the async mutex
  std::string server_;
  std::string url_;
  OauthParams params_;
  net::HttpClient http_;
  OauthOptions options_;
  AuthManager manager_;
  std::unique_ptr<Locked> lock_;
};

}  // namespace corvane::mcp
