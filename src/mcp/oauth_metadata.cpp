/*
 * Walks from an MCP URL to the checked metadata of the authorisation server behind it.
 * discover_auth_server() builds lists of candidate URLs and reads them through fetch(), which
 * tells a missing document (go on to the next) from a failure (stop). The first protected-resource
 * document found names the issuer, or else the MCP URL's origin serves as one, and
 * check_auth_server() must accept that issuer's document before it is returned. The field tables
 * at the end tell the JSON reader how to fill both records. No state is kept between calls.
 */
#include "mcp/oauth_metadata.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include <fmt/format.h>

#include "mcp/connect.h"
#include "net/headers.h"
#include "net/http_url.h"
#include "util/json/field_table.h"
#include "util/json/pull_reader.h"

namespace corvane::mcp {
namespace {

using namespace std::chrono_literals;

// Both limits go to each request separately. A discovery that tries three URLs for each of the two
// documents makes six requests, each with its own 30 seconds and 256 KiB.
constexpr std::size_t kMaxMetadataBytes = 256 * 1024;
constexpr auto kMetadataTimeLimit = 30s;

AuthError metadata_error(std::string detail) { return AuthError{AuthError::Kind::Metadata, std::move(detail)}; }

// The path of a URL for a well-known insertion: "" for the root.
std::string inserted_path(const net::HttpUrl& url) {
  // Trailing slashes go because the callers join this path to a well-known part: "/v1/mcp/" gives
  // "/v1/mcp", and "/" gives "", which the callers read as having no path.
  std::string path = url.path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// One metadata document: a record on 200, nothing when the server has none
// there (any other status), an error when the request fails or the body is
// not the record.
template <class T>
boost::asio::awaitable<std::expected<std::optional<T>, AuthError>> fetch(const net::HttpClient& http,
                                                                         const std::string& url) {
  auto r = co_await http.send(net::Request::get(url)
                                  .header("accept", "application/json")
                                  .timeout(kMetadataTimeLimit)
                                  .max_body(kMaxMetadataBytes));
  if (!r) {
    co_return std::unexpected(AuthError{AuthError::Kind::Http, fmt::format("{}: {}", url, r.error().to_string())});
  }
  if (r->status != 200) co_return std::optional<T>();
  auto parsed = util::json::read_text(r->body, &util::json::read<T>);
  if (!parsed) co_return std::unexpected(metadata_error(fmt::format("{}: {}", url, parsed.error().to_string())));
  co_return std::optional<T>(std::move(*parsed));
}

}  // namespace

// Looks for the parameter name at successive offsets instead of splitting the header into
// parameters, and returns the first value that is not empty.
std::optional<std::string> resource_metadata_param(std::string_view value) {
  static constexpr std::string_view kName = "resource_metadata";
  // The strict bound leaves at least one character after the 17 of the name, so a header that ends
  // with the bare name yields nothing.
  for (std::size_t at = 0; at + kName.size() < value.size(); ++at) {
    if (!net::same_header_name(value.substr(at, kName.size()), kName)) continue;
    // The name must stand alone: after a blank or a comma, before "=".
    if (at > 0 && value[at - 1] != ' ' && value[at - 1] != ',' && value[at - 1] != '\t') continue;
    std::size_t i = at + kName.size();
    while (i < value.size() && value[i] == ' ') ++i;
    if (i >= value.size() || value[i] != '=') continue;
    ++i;
    while (i < value.size() && value[i] == ' ') ++i;
    std::string out;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // A backslash yields the character after it, so an escaped quote belongs to the value and
        // does not end it. A quoted value with no closing quote runs to the end of the header.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
      }
    } else {
      for (; i < value.size() && value[i] != ',' && value[i] != ' '; ++i) out += value[i];
    }
    // An empty value counts as no match, and the scan goes on.
    if (!out.empty()) return out;
  }
  return std::nullopt;
}

std::vector<std::string> resource_metadata_urls(std::string_view resource) {
  const auto url = net::HttpUrl::parse(resource);
  if (!url) return {};
  const std::string origin = url->origin();
  const std::string path = inserted_path(*url);
  std::vector<std::string> out;
  // Without a path this URL would equal the root one, so a bare origin gives a single candidate.
  if (!path.empty()) out.push_back(origin + "/.well-known/oauth-protected-resource" + path);
  out.push_back(origin + "/.well-known/oauth-protected-resource");
  return out;
}

std::vector<std::string> auth_server_metadata_urls(std::string_view issuer) {
  const auto url = net::HttpUrl::parse(issuer);
  if (!url) return {};
  const std::string origin = url->origin();
  const std::string path = inserted_path(*url);
  std::vector<std::string> out{origin + "/.well-known/oauth-authorization-server" + path,
                               origin + "/.well-known/openid-configuration" + path};
  if (!path.empty()) out.push_back(origin + path + "/.well-known/openid-configuration");
  return out;
}

std::expected<void, AuthError> check_credential_url(std::string_view url, std::string_view what) {
  const auto parsed = net::HttpUrl::parse(url);
  // A URL that cannot be parsed is a Url error, while a readable one on plain http is a Metadata
  // error.
  if (!parsed) return std::unexpected(AuthError{AuthError::Kind::Url, fmt::format("{} \"{}\"", what, url)});
  if (parsed->scheme() == "https" || is_loopback_url(url)) return {};
  return std::unexpected(metadata_error(
      fmt::format("{} {} is plain http to another machine; the authorisation server must use https", what, url)));
}

std::expected<void, AuthError> check_auth_server(const AuthServerMetadata& metadata, std::string_view issuer) {
  const auto wanted = net::HttpUrl::parse(issuer);
  const auto given = net::HttpUrl::parse(metadata.issuer);
  if (!wanted || !given || given->has_query() || given->has_fragment() || given->href() != wanted->href()) {
    return std::unexpected(metadata_error(fmt::format(
        "the metadata of issuer {} names the issuer \"{}\"; they must be the same", issuer, metadata.issuer)));
  }
  // The first check that fails decides the error, so the order here is the order in which problems
  // are reported.
  TRY(check_credential_url(metadata.issuer, "issuer"));
  TRY(check_credential_url(metadata.authorization_endpoint, "authorization_endpoint"));
  TRY(check_credential_url(metadata.token_endpoint, "token_endpoint"));
  if (metadata.registration_endpoint) {
    TRY(check_credential_url(*metadata.registration_endpoint, "registration_endpoint"));
  }
  const auto& methods = metadata.code_challenge_methods_supported;
  // An empty list passes; a list is refused only when S256 is absent from it. So {"plain"} fails
  // and {"plain", "S256"} passes.
  if (!methods.empty() && std::find(methods.begin(), methods.end(), "S256") == methods.end()) {
    return std::unexpected(metadata_error(fmt::format("issuer {} does not offer PKCE with S256", issuer)));
  }
  return {};
}

std::expected<std::string, AuthError> resource_identifier(std::string_view mcp_url) {
  const auto url = net::HttpUrl::parse(mcp_url);
  if (!url) return std::unexpected(AuthError{AuthError::Kind::Url, fmt::format("\"{}\"", mcp_url)});
  return url->href();
}

boost::asio::awaitable<std::expected<AuthServerMetadata, AuthError>> discover_auth_server(
    const net::HttpClient& http, std::string mcp_url, std::optional<std::string> resource_metadata_url) {
  const auto resource = net::HttpUrl::parse(mcp_url);
  if (!resource) co_return std::unexpected(AuthError{AuthError::Kind::Url, fmt::format("\"{}\"", mcp_url)});

  std::vector<std::string> candidates;
  // The caller's URL is tried first, and one that fails the check ends the discovery instead of
  // falling back to the well-known URLs.
  if (resource_metadata_url) {
    CO_TRY(check_credential_url(*resource_metadata_url, "resource_metadata"));
    candidates.push_back(*resource_metadata_url);
  }
  for (std::string& url : resource_metadata_urls(mcp_url)) candidates.push_back(std::move(url));

  std::optional<ProtectedResourceMetadata> prm;
  for (const std::string& url : candidates) {
    auto fetched = co_await fetch<ProtectedResourceMetadata>(http, url);
    // Only a status other than 200 leads to the next candidate; a failed request or an unreadable
    // body ends the discovery.
    if (!fetched) co_return std::unexpected(std::move(fetched).error());
    prm = std::move(*fetched);
    if (prm) break;
  }
  std::string issuer = resource->origin();
  if (prm) {
    // Metadata about some other resource would get us a token meant for it.
    if (prm->resource) {
      const auto named = net::HttpUrl::parse(*prm->resource);
      if (!named || named->origin() != resource->origin()) {
        co_return std::unexpected(metadata_error(
            fmt::format("the resource metadata describes \"{}\", not {}", *prm->resource, resource->href())));
      }
    }
    if (prm->authorization_servers.empty()) {
      co_return std::unexpected(metadata_error("the resource metadata names no authorization_servers"));
    }
    // The first server listed is the one used; a failure with it does not lead to the others.
    issuer = prm->authorization_servers.front();
  }
  // Checked before the issuer is contacted. This covers the fallback too, so an MCP server on
  // plain http at another machine stops here when it has no resource metadata.
  CO_TRY(check_credential_url(issuer, "issuer"));

  for (const std::string& url : auth_server_metadata_urls(issuer)) {
    auto fetched = co_await fetch<AuthServerMetadata>(http, url);
    if (!fetched) co_return std::unexpected(std::move(fetched).error());
    auto& metadata = *fetched;
    if (!metadata) continue;
    // A document that fails the check ends the discovery; the remaining URLs are not tried.
    CO_TRY(check_auth_server(*metadata, issuer));
    co_return std::move(*metadata);
  }
  // Reached when each of the issuer's metadata URLs answered with a status other than 200.
  co_return std::unexpected(AuthError{AuthError::Kind::NoAuthorizationSupport, {}});
}

}  // namespace corvane::mcp

namespace corvane::util::json {

using mcp::AuthServerMetadata;
using mcp::ProtectedResourceMetadata;

template <>
inline constexpr auto kFields<ProtectedResourceMetadata> =
    fields("struct ProtectedResourceMetadata", optional_field("resource", &ProtectedResourceMetadata::resource),
           defaulted_field("authorization_servers", &ProtectedResourceMetadata::authorization_servers),
           defaulted_field("scopes_supported", &ProtectedResourceMetadata::scopes_supported));
// The header declares this instantiation extern, so it has to be provided here, after the table it
// is built from.
template struct Described<ProtectedResourceMetadata>;

// check_auth_server() reads the three plain fields without asking whether they were present, but
// tests registration_endpoint first because that one may be empty.
template <>
inline constexpr auto kFields<AuthServerMetadata> =
    fields("struct AuthServerMetadata", field("issuer", &AuthServerMetadata::issuer),
           field("authorization_endpoint", &AuthServerMetadata::authorization_endpoint),
           field("token_endpoint", &AuthServerMetadata::token_endpoint),
           optional_field("registration_endpoint", &AuthServerMetadata::registration_endpoint),
           defaulted_field("code_challenge_methods_supported", &AuthServerMetadata::code_challenge_methods_supported),
           defaulted_field("token_endpoint_auth_methods_supported",
                           &AuthServerMetadata::token_endpoint_auth_methods_supported),
           defaulted_field("scopes_supported", &AuthServerMetadata::scopes_supported));
template struct Described<AuthServerMetadata>;

}  // namespace corvane::util::json
