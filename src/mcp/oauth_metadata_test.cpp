/*
 * Tests the parts of the metadata lookup that need no network: the order of the candidate URLs,
 * the header parameter, and the checks on an authorisation server's record. The last two run
 * tables of cases, each case under its own trace so that a failure shows which one it was.
 */
#include "mcp/oauth_metadata.h"

#include <gtest/gtest.h>

namespace corvane::mcp {
namespace {

// Builds a record that check_auth_server() accepts for an https or loopback issuer. The list of
// challenge methods stays empty, which the check lets pass.
AuthServerMetadata good(std::string issuer = "https://as.example") {
  AuthServerMetadata m;
  m.issuer = issuer;
  m.authorization_endpoint = issuer + "/authorize";
  m.token_endpoint = issuer + "/token";
  m.registration_endpoint = issuer + "/register";
  return m;
}

TEST(OauthMetadata, WellKnownUrls) {
  // The trailing slash of the endpoint must not reach the well-known URL, and the path form must
  // come before the root form.
  EXPECT_EQ(resource_metadata_urls("https://mcp.example/v1/mcp/"),
            (std::vector<std::string>{"https://mcp.example/.well-known/oauth-protected-resource/v1/mcp",
                                      "https://mcp.example/.well-known/oauth-protected-resource"}));
  // With no path the two forms coincide, so one URL is expected and not the same one twice.
  EXPECT_EQ(resource_metadata_urls("http://127.0.0.1:8080"),
            (std::vector<std::string>{"http://127.0.0.1:8080/.well-known/oauth-protected-resource"}));
  EXPECT_EQ(auth_server_metadata_urls("https://as.example/tenant1"),
            (std::vector<std::string>{"https://as.example/.well-known/oauth-authorization-server/tenant1",
                                      "https://as.example/.well-known/openid-configuration/tenant1",
                                      "https://as.example/tenant1/.well-known/openid-configuration"}));
  // A lone slash counts as no path, so the third form drops out.
  EXPECT_EQ(auth_server_metadata_urls("https://as.example/"),
            (std::vector<std::string>{"https://as.example/.well-known/oauth-authorization-server",
                                      "https://as.example/.well-known/openid-configuration"}));
}

TEST(OauthMetadata, ResourceMetadataParam) {
  struct Case {
    std::string_view header;
    std::optional<std::string> want;
  };
  // The cases are a quoted value, an unquoted one under a name in different case, a header without
  // the parameter, and a longer name that merely ends in it.
  const Case cases[] = {
      {R"(Bearer resource_metadata="https://mcp.example/.well-known/oauth-protected-resource")",
       "https://mcp.example/.well-known/oauth-protected-resource"},
      {R"(Bearer realm="mcp", error="invalid_token", Resource_Metadata=https://x/y)", "https://x/y"},
      {R"(Bearer realm="mcp")", std::nullopt},
      {R"(Bearer not_resource_metadata="https://x")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(resource_metadata_param(c.header), c.want);
  }
}

// What reaches the token endpoint (code, verifier, secret) may only go to
// the issuer that was asked, over https or to this machine.
TEST(OauthMetadata, IssuerAndHttpsChecks) {
  struct Case {
    std::string_view what;
    AuthServerMetadata metadata;
    std::string issuer;
    std::string want;  // empty: accepted
  };
  // Each variant differs from good() in one field, so an error can come only from that field.
  auto plain_token = good();
  plain_token.token_endpoint = "http://as.example/token";
  auto plain_registration = good();
  plain_registration.registration_endpoint = "http://evil.example/register";
  auto no_s256 = good();
  no_s256.code_challenge_methods_supported = {"plain"};
  auto with_s256 = good();
  with_s256.code_challenge_methods_supported = {"plain", "S256"};
  // The first five cases are accepted. The others must fail with the exact error text, which for
  // the plain http cases includes the name of the offending field.
  const Case cases[] = {
      {"https", good(), "https://as.example", ""},
      {"trailing slash is the same URL", good(), "https://as.example/", ""},
      {"loopback http", good("http://127.0.0.1:9000"), "http://127.0.0.1:9000", ""},
      {"localhost http", good("http://localhost:9000"), "http://localhost:9000", ""},
      {"S256 offered", with_s256, "https://as.example", ""},
      {"another issuer", good("https://evil.example"), "https://as.example",
       "Metadata error: the metadata of issuer https://as.example names the issuer \"https://evil.example\"; they must "
       "be the same"},
      {"another path", good("https://as.example/a"), "https://as.example/b",
       "Metadata error: the metadata of issuer https://as.example/b names the issuer \"https://as.example/a\"; they "
       "must be the same"},
      {"plain http issuer", good("http://as.example"), "http://as.example",
       "Metadata error: issuer http://as.example is plain http to another machine; the authorisation server must use "
       "https"},
      {"plain http token endpoint", plain_token, "https://as.example",
       "Metadata error: token_endpoint http://as.example/token is plain http to another machine; the authorisation "
       "server must use https"},
      {"plain http registration", plain_registration, "https://as.example",
       "Metadata error: registration_endpoint http://evil.example/register is plain http to another machine; the "
       "authorisation server must use https"},
      {"no S256", no_s256, "https://as.example",
       "Metadata error: issuer https://as.example does not offer PKCE with S256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = check_auth_server(c.metadata, c.issuer);
    // A success becomes the empty string, so one comparison serves both outcomes.
    EXPECT_EQ(r ? "" : r.error().to_string(), c.want);
  }
}

}  // namespace
}  // namespace corvane::mcp
