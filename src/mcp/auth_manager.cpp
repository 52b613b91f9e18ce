/*
 * Carries out the client side of OAuth for one MCP server, from finding the authorisation server
 * to handing out access tokens. A new authorisation runs discover(), register_client(),
 * authorization_url() and exchange_code() in that order, since each leaves state that the next one
 * reads. Stored credentials shorten this: initialize_from_store() loads them and access_token()
 * renews them when they have expired. Both the code exchange and the renewal go through
 * token_request() and end in keep(), which saves before it changes the credentials in memory.
 */
#include "mcp/auth_manager.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "mcp/log_target.h"
#include "mcp/pkce.h"
#include "net/form.h"
#include "runtime/blocking.h"
#include "util/base64.h"
#include "util/json/pull_reader.h"
#include "util/json/tree_parse.h"
#include "util/percent.h"
#include "util/text.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

// Bounds client registration as well as the token requests.
constexpr auto kTokenTimeLimit = 30s;
constexpr std::size_t kErrorBodyBytes = 512;
// Pending authorisations kept at once; an older verifier is dropped.
constexpr std::size_t kMaxPendingStates = 8;

AuthError err(AuthError::Kind kind, std::string detail) { return AuthError{kind, std::move(detail)}; }

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const std::string& s : scopes) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

std::vector<std::string> split_scopes(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t sp = text.find(' ');
    // A space at the front yields no scope, so repeated spaces do no harm: "a  b" gives "a", then
    // skips the empty piece, then gives "b".
    if (sp != 0) out.emplace_back(text.substr(0, sp));
    if (sp == std::string_view::npos) break;
    text.remove_prefix(sp + 1);
  }
  return out;
}

// The head of an error answer, for the error text.
std::string body_head(const std::string& body) {
  // The cut respects character boundaries, so a long answer does not end in half a UTF-8 sequence.
  std::string text(util::trim_whitespace(util::truncate_to_char_boundary(body, kErrorBodyBytes)));
  return text.empty() ? "cannot get error details" : text;
}

// "HTTP 400: invalid_grant: code expired", from an OAuth error body when
// there is one.
std::string http_failure(const net::Response& r) {
  // An error answer need not be JSON, for example an HTML page from a proxy. A parse failure is
  // therefore swallowed and the head of the raw body is reported.
  try {
    const auto body = util::json::parse_tree(r.body);
    if (body.is_object() && body.contains("error") && body["error"].is_string()) {
      std::string text = fmt::format("HTTP {}: {}", r.status, body["error"].get<std::string>());
      if (body.contains("error_description") && body["error_description"].is_string()) {
        text += ": " + body["error_description"].get<std::string>();
      }
      return text;
    }
  } catch (const nlohmann::json::exception&) {
  }
  return fmt::format("HTTP {}: {}", r.status, body_head(r.body));
}

// A token goes into an Authorization header: visible ASCII only.
bool sendable_token(std::string_view token) {
  // This shuts out spaces and line breaks, which would corrupt the header. Bytes above 127 fail
  // whether char is signed (they are negative) or unsigned.
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c > 32 && c < 127; });
}

}  // namespace

// Wall-clock time is needed because the receive time is saved and compared again in a later run,
// where a steady clock's values would mean nothing.
std::uint64_t system_epoch_seconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

AuthManager::AuthManager(std::string mcp_url, net::HttpClient http, FilesystemCredentialStore store, EpochClock now)
    : mcp_url_(std::move(mcp_url)), http_(std::move(http)), store_(std::move(store)), now_(std::move(now)) {}

boost::asio::awaitable<std::expected<bool, AuthError>> AuthManager::initialize_from_store() {
  // Reading the store blocks, so it runs off the asynchronous workers. The lambda uses `this`, so
  // the manager must stay alive until the call completes.
  auto loaded = co_await runtime::spawn_blocking([this] { return store_.load(); });
  if (!loaded) co_return std::unexpected(std::move(loaded).error());
  // Credentials without a token count as none: the result is false, not an error, and nothing is
  // changed in memory.
  if (!*loaded || !(*loaded)->token_response) co_return false;
  credentials_ = std::move(**loaded);
  // The client is rebuilt without a secret or a redirect URI, so later token requests identify it
  // by client_id alone.
  client_ = OauthClientConfig{credentials_->client_id, std::nullopt, {}, credentials_->granted_scopes};
  co_return true;
}

boost::asio::awaitable<std::expected<void, AuthError>> AuthManager::discover(
    std::optional<std::string> resource_metadata_url) {
  auto found = co_await discover_auth_server(http_, mcp_url_, std::move(resource_metadata_url));
  if (!found) co_return std::unexpected(std::move(found).error());
  // Assigned only on success, so a failed lookup leaves earlier metadata in place.
  metadata_ = std::move(*found);
  co_return std::expected<void, AuthError>{};
}

boost::asio::awaitable<std::expected<void, AuthError>> AuthManager::register_client(std::string client_name,
                                                                                    std::string redirect_uri,
                                                                                    std::vector<std::string> scopes) {
  // discover() must have succeeded first; having no metadata and having no registration endpoint
  // give the same error.
  if (!metadata_ || !metadata_->registration_endpoint) {
    co_return std::unexpected(err(AuthError::Kind::Registration, "Dynamic client registration not supported"));
  }
  // The request asks for a public client ("none"), but a server may still answer with a secret,
  // which is kept and used by token_request().
  nlohmann::ordered_json body{{"client_name", client_name},
                              {"redirect_uris", {redirect_uri}},
                              {"grant_types", {"authorization_code", "refresh_token"}},
                              {"token_endpoint_auth_method", "none"},
                              {"response_types", {"code"}}};
  if (!scopes.empty()) body["scope"] = join_scopes(scopes);
  auto r = co_await http_.send(net::Request::post(*metadata_->registration_endpoint, body.dump())
                                   .header("content-type", "application/json")
                                   .header("accept", "application/json")
                                   .timeout(kTokenTimeLimit)
                                   .max_body(kMaxCredentialBytes));
  if (!r) co_return std::unexpected(err(AuthError::Kind::Http, r.error().to_string()));
  // Any 2xx status is accepted, as registration is commonly answered with 201 and not 200.
  if (r->status < 200 || r->status > 299) {
    co_return std::unexpected(
        err(AuthError::Kind::Registration, fmt::format("HTTP {}: {}", r->status, body_head(r->body))));
  }
  std::string client_id;
  std::optional<std::string> client_secret;
  auto parsed = util::json::read_text(r->body, [&](util::json::Reader& reader) {
    util::json::Record record("struct ClientRegistration");
    // An answer without client_id fails to read, while one without a secret is normal.
    record.required("client_id", client_id).optional("client_secret", client_secret);
    return record.read(reader);
  });
  if (!parsed) {
    co_return std::unexpected(
        err(AuthError::Kind::Registration, "cannot read the registration answer: " + parsed.error().to_string()));
  }
  // The redirect URI is remembered because authorization_url() and exchange_code() must send the
  // same one, or the server refuses the code.
  client_ =
      OauthClientConfig{std::move(client_id), std::move(client_secret), std::move(redirect_uri), std::move(scopes)};
  co_return std::expected<void, AuthError>{};
}

std::expected<std::string, AuthError> AuthManager::authorization_url() {
  if (!metadata_ || !client_) return std::unexpected(err(AuthError::Kind::Internal, "the client is not configured"));
  // Resolved before a state is made, so a failure here leaves no pending entry behind.
  const std::string resource = TRY(resource_identifier(mcp_url_));
  const Pkce pkce = make_pkce();
  std::string state = random_state();
  // With eight pending, a ninth call drops one entry, and exchange_code() then refuses the
  // callback that belongs to it.
  if (verifiers_.size() >= kMaxPendingStates) verifiers_.erase(verifiers_.begin());
  // The verifier stays here while the URL carries just its challenge; sending it with the code
  // later proves that both came from the same client. This must happen before `state` is moved
  // into the query below.
  verifiers_[state] = pkce.verifier;
  net::FormPairs query{
      {"response_type", "code"},          {"client_id", client_->client_id}, {"redirect_uri", client_->redirect_uri},
      {"code_challenge", pkce.challenge}, {"code_challenge_method", "S256"}, {"state", std::move(state)}};
  if (!client_->scopes.empty()) query.emplace_back("scope", join_scopes(client_->scopes));
  query.emplace_back("resource", resource);
  const std::string& endpoint = metadata_->authorization_endpoint;
  // An endpoint ending in "/authorize?x=1" already has a query, so the parameters go on with "&";
  // a plain "/authorize" gets "?".
  const char joiner = endpoint.find('?') == std::string::npos ? '?' : '&';
  return endpoint + joiner + net::form_encode(query);
}

boost::asio::awaitable<std::expected<void, AuthError>> AuthManager::exchange_code(std::string code, std::string state) {
  const auto it = verifiers_.find(state);
  if (it == verifiers_.end() || !client_) {
    co_return std::unexpected(
        err(AuthError::Kind::AuthorizationFailed, "the callback's state belongs to no pending authorisation"));
  }
  // Copied out because erasing the entry destroys it. Erasing before the request makes a state
  // good for one attempt: a repeated callback is refused even when the first exchange failed.
  const std::string verifier = it->second;
  verifiers_.erase(it);
  const std::string resource = CO_TRY(resource_identifier(mcp_url_));
  net::FormPairs form;  // built apart: g++ 12 miscompiles braced lists in co_await
  form.emplace_back("grant_type", "authorization_code");
  form.emplace_back("code", std::move(code));
  form.emplace_back("redirect_uri", client_->redirect_uri);
  form.emplace_back("client_id", client_->client_id);
  form.emplace_back("code_verifier", verifier);
  form.emplace_back("resource", resource);
  auto token = co_await token_request(std::move(form), AuthError::Kind::TokenExchange);
  if (!token) co_return std::unexpected(std::move(token).error());
  co_return co_await keep(std::move(*token));
}

// A token counts as expired slightly early, so that it does not run out on its way to the server.
// Received at 1000 with a lifetime of 3600, it ends at 4600; if the margin were 30, it would be
// renewed from 4570 on. No token at all counts as expired, while one without a stated lifetime
// never does.
bool AuthManager::token_expired() const {
  if (!credentials_ || !credentials_->token_response) return true;
  const auto& token = *credentials_->token_response;
  if (!token.expires_in) return false;
  // An unknown receive time counts as 0, so on a real clock a token with an ordinary lifetime is
  // treated as long expired.
  const std::uint64_t received = credentials_->token_received_at.value_or(0);
  return received + *token.expires_in <= now_() + kRenewMarginSecs;
}

boost::asio::awaitable<std::expected<std::string, AuthError>> AuthManager::access_token() {
  if (!credentials_ || !credentials_->token_response) {
    co_return std::unexpected(err(AuthError::Kind::AuthorizationRequired, {}));
  }
  // An expired token that cannot be renewed is still sent: the server's
  // 401 then starts a new authorisation.
  if (token_expired() && credentials_->token_response->refresh_token) {
    if (auto renewed = co_await refresh(); !renewed) {
      log::warn(kAuthLogTarget, "OAuth: the expired token could not be renewed error={}", renewed.error().to_string());
    }
  }
  // Read only now, because a successful refresh has replaced credentials_ in keep().
  co_return credentials_->token_response->access_token;
}

boost::asio::awaitable<std::expected<void, AuthError>> AuthManager::refresh() {
  if (!credentials_ || !credentials_->token_response || !credentials_->token_response->refresh_token) {
    co_return std::unexpected(err(AuthError::Kind::TokenRefresh, "no refresh token"));
  }
  // A cached start has not looked the server up yet.
  if (!metadata_) {
    auto found = co_await discover(std::nullopt);
    if (!found) co_return std::unexpected(std::move(found).error());
  }
  const std::string resource = CO_TRY(resource_identifier(mcp_url_));
  // Copied because it is needed again after the request, to fill in for an answer that carries no
  // new one.
  const std::string old_refresh = *credentials_->token_response->refresh_token;
  net::FormPairs form;
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", old_refresh);
  form.emplace_back("client_id", client_ ? client_->client_id : credentials_->client_id);
  form.emplace_back("resource", resource);
  auto token = co_await token_request(std::move(form), AuthError::Kind::TokenRefresh);
  if (!token) co_return std::unexpected(std::move(token).error());
  // A server that does not rotate refresh tokens leaves the old one valid.
  if (!token->refresh_token) token->refresh_token = old_refresh;
  co_return co_await keep(std::move(*token));
}

// Sends one token form and returns the checked answer without storing it. `failure` lets the
// caller mark a refused or unreadable answer as belonging to the exchange or to the refresh;
// transport errors are reported as Http in both cases.
boost::asio::awaitable<std::expected<TokenResponse, AuthError>> AuthManager::token_request(
    std::vector<std::pair<std::string, std::string>> form, AuthError::Kind failure) {
  if (!metadata_) co_return std::unexpected(err(AuthError::Kind::Internal, "no authorisation server metadata"));
  net::Request req = net::Request::post(metadata_->token_endpoint, "")
                         .header("content-type", "application/x-www-form-urlencoded")
                         .header("accept", "application/json")
                         .timeout(kTokenTimeLimit)
                         .max_body(kMaxCredentialBytes);
  if (client_ && client_->client_secret) {
    const auto& methods = metadata_->token_endpoint_auth_methods_supported;
    const auto offers = [&](std::string_view m) {
      return std::find(methods.begin(), methods.end(), m) != methods.end();
    };
    // The secret goes into the form only when the server lists post and not basic. A server that
    // lists both, or nothing, gets the Basic header, which is the OAuth default.
    if (offers("client_secret_post") && !offers("client_secret_basic")) {
      form.emplace_back("client_secret", *client_->client_secret);
    } else {
      // Each half is encoded before joining, so that a colon within the client id is not taken for
      // the separator.
      const std::string pair =
          util::percent_encode(client_->client_id) + ":" + util::percent_encode(*client_->client_secret);
      req.sensitive_header("authorization", "Basic " + util::base64_encode(std::string_view(pair)));
    }
  }
  // Encoded last, because the secret may have been added to the form just above.
  req.body = net::form_encode(form);
  auto r = co_await http_.send(std::move(req));
  if (!r) co_return std::unexpected(err(AuthError::Kind::Http, r.error().to_string()));
  if (r->status < 200 || r->status > 299) co_return std::unexpected(err(failure, http_failure(*r)));
  auto token = util::json::read_text(r->body, &util::json::read<TokenResponse>);
  if (!token) {
    co_return std::unexpected(err(failure, "cannot read the token response: " + token.error().to_string()));
  }
  // A readable token under another 2xx status, such as 201, is used all the same.
  if (r->status != 200) {
    log::warn(kAuthLogTarget,
              "token exchange failed to parse completely but included a valid token response. Accepting it.");
  }
  // Checked before either caller reaches keep(), so a token that cannot be sent is neither saved
  // nor put in place of the current one.
  if (!sendable_token(token->access_token)) {
    co_return std::unexpected(
        err(AuthError::Kind::Protocol, "the access token is empty or holds characters a header cannot carry"));
  }
  co_return std::move(*token);
}

// Makes a received token the current one, on disk first and then in memory.
boost::asio::awaitable<std::expected<void, AuthError>> AuthManager::keep(TokenResponse token) {
  StoredCredentials next;
  // One of the two is set whenever this runs: exchange_code() insists on client_ and refresh() on
  // credentials_.
  next.client_id = client_ ? client_->client_id : credentials_->client_id;
  // A scope in the answer wins, so "read write" is stored as two entries. Without one, OAuth takes
  // the grant to be what was requested, hence the client's own list.
  next.granted_scopes =
      token.scope ? split_scopes(*token.scope) : (client_ ? client_->scopes : std::vector<std::string>{});
  // The lifetime in the answer is relative, so the time of arrival is stored beside it for
  // token_expired() to add up.
  next.token_received_at = now_();
  next.token_response = std::move(token);
  // `next` is captured by reference, which holds because this coroutine keeps it alive while it
  // waits. If saving fails, the error is returned and credentials_ keeps its former value.
  auto saved = co_await runtime::spawn_blocking([this, &next] { return store_.save(next); });
  if (!saved) co_return std::unexpected(std::move(saved).error());
  credentials_ = std::move(next);
  co_return std::expected<void, AuthError>{};
}

}  // namespace corvane::mcp
