/*
 * Obtains OAuth tokens for one MCP server and renews them when the server refuses one. authorize()
 * tries the credential store first and otherwise probes the endpoint and runs the browser flow:
 * discovery, loopback listener, client set-up, consent, code exchange. The finished session then
 * serves token() before requests and unauthorized() after a refusal. These two share the manager
 * under one mutex, and run_flow and browser_road rely on their caller to hold it or to be the
 * session's sole user.
 */
#include "mcp/oauth_flow.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "log/log.h"
#include "mcp/callback_server.h"
#include "mcp/log_target.h"
#include "net/http_url.h"
#include "runtime/async_mutex.h"
#include "runtime/timeout.h"
#include "util/paths.h"
#include "util/text.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

// The probe runs before run_flow starts its own limit, so it needs one of its own.
constexpr auto kProbeTimeLimit = 30s;
constexpr std::string_view kClientName = "corvane";

std::string scopes_text(const std::vector<std::string>& scopes) {
  std::string out = "[";
  // A size above 1 means that something already follows the bracket, so a comma is due. An empty
  // list gives "[]".
  for (const std::string& s : scopes) out += (out.size() > 1 ? ", " : "") + util::debug_quote(s);
  return out + "]";
}

AuthorizationError cancelled(std::string text) {
  return AuthorizationError{AuthorizationError::Kind::Cancelled, std::move(text)};
}

// An unauthenticated request to the endpoint: a protected server answers
// 401 and names its resource metadata in WWW-Authenticate. Anything else
// leaves discovery to the well-known paths.
boost::asio::awaitable<std::optional<std::string>> probe_resource_metadata(const net::HttpClient& http,
                                                                           const std::string& url) {
  // Only the status and one header of the answer are used, which is why the body may be capped
  // low.
  auto r = co_await http.send(net::Request::post(url, R"({"jsonrpc":"2.0","id":"corvane-auth-probe","method":"ping"})")
                                  .header("content-type", "application/json")
                                  .header("accept", "application/json, text/event-stream")
                                  .timeout(kProbeTimeLimit)
                                  .max_body(64 * 1024));
  // A failed request is treated as an answer without a hint, not as a failure of the
  // authorisation.
  if (!r || r->status != 401) co_return std::nullopt;
  const auto challenge = r->headers.get("www-authenticate");
  if (!challenge) co_return std::nullopt;
  co_return resource_metadata_param(*challenge);
}

}  // namespace

// The class holds this type through a unique_ptr, so it must be complete wherever the session is
// constructed or destroyed.
struct OauthSession::Locked {
  runtime::AsyncMutex mu;  // serialises every use of manager_ after authorize()
};

// Members are initialised in the order the class declares them, not in the order of this list.
// http_ must be copied before manager_ takes http by move, and url_ and options_ must be ready
// before manager_ reads them.
OauthSession::OauthSession(std::string server, std::string url, OauthParams params, net::HttpClient http,
                           OauthOptions options, FilesystemCredentialStore store)
    : server_(std::move(server)), url_(std::move(url)), params_(std::move(params)), http_(http),
      options_(std::move(options)), manager_(url_, std::move(http), std::move(store), options_.epoch),
      lock_(std::make_unique<Locked>()) {}

// Defaulted here and not in the class, because deleting Locked needs its full definition.
OauthSession::~OauthSession() = default;

boost::asio::awaitable<std::expected<std::shared_ptr<OauthSession>, AuthorizationError>> authorize(
    std::string server, std::string url, OauthParams params, net::HttpClient http, OauthOptions options) {
  // A directory given in the options goes before the platform's own.
  const auto dir = options.cache_dir ? options.cache_dir : util::mcp_auth_dir();
  if (!dir) co_return std::unexpected(AuthorizationError{AuthorizationError::Kind::NoCacheDir, {}});
  auto store = FilesystemCredentialStore::for_server(server, *dir);
  if (!store) co_return std::unexpected(AuthorizationError{AuthorizationError::Kind::Internal, store.error()});
  log::info(kAuthLogTarget, "OAuth: starting authorisation flow server={} cache={}", server,
            util::display_path(store->path()));
  if (!net::HttpUrl::parse(url)) {
    co_return std::unexpected(AuthorizationError::auth(AuthError{AuthError::Kind::Url, fmt::format("\"{}\"", url)}));
  }
  // The server name and address are passed as copies; the name is still needed for the log below.
  auto session = std::make_shared<OauthSession>(server, url, std::move(params), std::move(http), std::move(options),
                                                std::move(*store));
  // The manager is used without the lock in this function: nobody else has the session until it is
  // returned.
  AuthManager& manager = session->manager_;
  auto cached = co_await manager.initialize_from_store();
  if (!cached) co_return std::unexpected(AuthorizationError::auth(cached.error()));
  // False means that the store had nothing to use and the browser is needed; a store that failed
  // has already ended the function above.
  if (*cached) {
    // A configured client keeps its secret for renewals; the cache holds none.
    if (session->params_.client_id && *session->params_.client_id == manager.credentials()->client_id) {
      // The redirect address stays empty, since a refresh request carries none. A later browser
      // flow configures the client again with the address of its own listener.
      manager.configure_client(
          OauthClientConfig{*session->params_.client_id, session->params_.client_secret, {}, session->params_.scopes});
    }
    log::info(kAuthLogTarget, "OAuth: cached token loaded, skipping browser server={}", server);
    co_return session;
  }
  auto hint = co_await probe_resource_metadata(session->http_, session->url_);
  auto flow = co_await session->run_flow(std::move(hint));
  if (!flow) co_return std::unexpected(std::move(flow).error());
  co_return session;
}

boost::asio::awaitable<std::expected<void, AuthorizationError>> OauthSession::run_flow(
    std::optional<std::string> resource_metadata) {
  // One limit spans the whole flow, from discovery through the user's consent to the code
  // exchange. When it runs out the outer result is empty; otherwise the flow's own result is
  // passed on unchanged.
  auto r = co_await runtime::timeout(*options_.clock, options_.time_limit, browser_road(std::move(resource_metadata)));
  if (!r) {
    co_return std::unexpected(
        cancelled(fmt::format("OAuth authorisation for '{}' did not complete within {}. Please retry.", server_,
                              describe_limit(options_.time_limit))));
  }
  co_return std::move(*r);
}

boost::asio::awaitable<std::expected<void, AuthorizationError>> OauthSession::browser_road(
    std::optional<std::string> resource_metadata) {
  const auto fail = [](const AuthError& e) { return std::unexpected(AuthorizationError::auth(e)); };
  log::info(kAuthLogTarget, "OAuth: discovering authorisation metadata server={}", server_);
  if (auto found = co_await manager_.discover(std::move(resource_metadata)); !found) co_return fail(found.error());

  // The listener is bound before the client is set up, because the redirect address names it and
  // goes into both the registration and the authorisation address.
  auto listener = CallbackListener::bind(co_await boost::asio::this_coro::executor);
  if (!listener) co_return std::unexpected(AuthorizationError{AuthorizationError::Kind::Internal, listener.error()});
  const std::string redirect_uri = listener->redirect_uri();
  log::info(kAuthLogTarget, "OAuth: callback listener bound on loopback server={} addr={}", server_,
            listener->address());

  const std::vector<std::string>& scopes = params_.scopes;
  // A configured client id rules out dynamic registration, even when it comes without a secret.
  if (params_.client_id) {
    log::info(kAuthLogTarget,
              "OAuth: configuring static client credentials (skipping DCR) server={} client_id={} scopes={}", server_,
              *params_.client_id, scopes_text(scopes));
    manager_.configure_client(OauthClientConfig{*params_.client_id, params_.client_secret, redirect_uri, scopes});
  } else {
    log::info(kAuthLogTarget, "OAuth: registering dynamic client server={} scopes={}", server_, scopes_text(scopes));
    if (auto registered = co_await manager_.register_client(std::string(kClientName), redirect_uri, scopes);
        !registered) {
      co_return fail(registered.error());
    }
  }
  auto url = manager_.authorization_url();
  if (!url) co_return fail(url.error());
  // The state is read back out of the finished address, because the callback server is built with
  // it.
  auto state = extract_state_param(*url);
  if (!state) {
    co_return std::unexpected(AuthorizationError{AuthorizationError::Kind::Internal,
                                                 "OAuth: could not extract `state` from authorisation URL"});
  }

  // The callback server takes over the listener before the browser opens, so that a quick redirect
  // already finds it. The listener is moved from here on, which is why redirect_uri was copied
  // out.
  CallbackServer server(std::move(*listener), std::move(*state));
  co_await open_or_print_url(*url, server_, options_.browser);
  auto outcome = co_await server.next();
  // Stopped before the outcome is looked at, so that each way out below leaves no server running.
  // The outcome is held by value and stays usable.
  server.stop();
  if (!outcome) {
    co_return std::unexpected(cancelled(fmt::format(
        "OAuth authorisation for '{}' was cancelled before the browser callback arrived. Please retry.", server_)));
  }
  // With error "access_denied" and description "no consent" the text reads "answered access_denied
  // (no consent)"; without a description the brackets are left out.
  if (const auto* denied = std::get_if<AuthDenied>(&*outcome)) {
    co_return std::unexpected(
        cancelled(fmt::format("OAuth authorisation for '{}' was cancelled: the authorisation "
                              "server answered {}{}. Please retry.",
                              server_, denied->error, denied->description ? " (" + *denied->description + ")" : "")));
  }
  // The reference is not const, so that the code and the state can be moved into the exchange.
  auto& callback = std::get<AuthCallback>(*outcome);
  log::info(kAuthLogTarget, "OAuth: exchanging authorisation code for token server={}", server_);
  if (auto exchanged = co_await manager_.exchange_code(std::move(callback.code), std::move(callback.state));
      !exchanged) {
    co_return fail(exchanged.error());
  }
  log::info(kAuthLogTarget, "OAuth: authorisation complete, token cached server={}", server_);
  co_return std::expected<void, AuthorizationError>{};
}

boost::asio::awaitable<std::expected<std::optional<std::string>, Error>> OauthSession::token() {
  // Held until the coroutine ends, across its waits, so a renewal under way is finished before
  // another caller reads the token.
  auto held = co_await lock_->mu.lock();
  auto token = co_await manager_.access_token();
  if (token) co_return std::optional<std::string>(std::move(*token));
  // Having no token is an answer and not an error: the caller gets an empty optional. Other kinds
  // become an Error with the Auth code.
  if (token.error().kind == AuthError::Kind::AuthorizationRequired) co_return std::optional<std::string>();
  co_return std::unexpected(Error{Error::Code::Auth, AuthorizationError::auth(token.error()).to_string(), {}, {}});
}

boost::asio::awaitable<bool> OauthSession::unauthorized(std::optional<std::string> sent,
                                                        std::optional<std::string> www_authenticate) {
  // The lock is kept through the renewal and even the browser flow. Requests refused at the same
  // time wait here and then find the new token, so the user is asked once.
  auto held = co_await lock_->mu.lock();
  // If "A" was sent and "B" is now held, the check below returns true with no renewal; if "A" is
  // still held, the work goes on. A request sent without a token counts as "", which differs from
  // a held token that is not empty.
  const auto& current = manager_.credentials();
  // Another request has renewed it meanwhile.
  if (current && current->token_response && current->token_response->access_token != sent.value_or("")) co_return true;
  // Renewal goes first because it needs no user. If it fails, the reason is logged and the browser
  // flow follows.
  if (current && current->token_response && current->token_response->refresh_token) {
    auto renewed = co_await manager_.refresh();
    if (renewed) co_return true;
    log::warn(kAuthLogTarget, "OAuth: the refused token could not be renewed server={} error={}", server_,
              renewed.error().to_string());
  }
  // The hint comes from the refusal itself, so no probe is sent here; without one, discovery
  // starts with no hint.
  std::optional<std::string> hint;
  if (www_authenticate) hint = resource_metadata_param(*www_authenticate);
  auto flow = co_await run_flow(std::move(hint));
  if (!flow) {
    // The caller gets just false, so the reason has to be logged here.
    log::error(kAuthLogTarget, "OAuth: authorisation failed server={} error={}", server_, flow.error().to_string());
    co_return false;
  }
  co_return true;
}

}  // namespace corvane::mcp
