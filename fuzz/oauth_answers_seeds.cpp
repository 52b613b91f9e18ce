// Writes the OAuth fuzz target's starting cases, each behind the byte that
// picks its reader: the two metadata documents, token answers, a credential
// cache, and WWW-Authenticate values.
#include <string>
#include <string_view>
#include <utility>

#include "seed_files.h"

// Takes the corpus folder from the arguments, then writes one seed for each table row, named by
// the row's position from 0. A seed is the row's pick byte followed directly by its text, which
// the target splits again at data[0] and data + 1. Without a folder it ends with status 2 before
// writing.
int main(int argc, char** argv) {
  const auto dir = corvane::fuzz::corpus_dir(argc, argv);
  if (!dir) return 2;
  // The target takes the pick modulo 5, so 0 to 4 are its switch cases as they stand, and the two
  // must change together. Among the texts are an issuer with one slash more than the target's
  // kIssuer, and token fields that are null.
  const std::pair<char, std::string_view> cases[] = {
      {0,
       R"({"resource":"https://mcp.example.com/mcp","authorization_servers":["https://auth.example.com/tenant"],"scopes_supported":["read","write"]})"},
      {0, R"({"authorization_servers":[]})"},
      {1,
       R"({"issuer":"https://auth.example.com/tenant","authorization_endpoint":"https://auth.example.com/authorize","token_endpoint":"https://auth.example.com/token","registration_endpoint":"http://127.0.0.1:8080/register","code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none","client_secret_basic"],"scopes_supported":["openid"],"response_types_supported":["code"]})"},
      {1,
       R"({"issuer":"https://auth.example.com/tenant/","authorization_endpoint":"http://auth.example.com/a","token_endpoint":"https://auth.example.com/t","code_challenge_methods_supported":["plain"]})"},
      {2,
       R"({"access_token":"at-1","token_type":"Bearer","expires_in":3600,"refresh_token":"rt-1","scope":"read write","id_token":"x.y.z","extra":{"a":[1,2]}})"},
      {2, R"({"access_token":"at","token_type":"bearer","expires_in":null,"refresh_token":null})"},
      {3,
       R"({"client_id":"c1","token_response":{"access_token":"at","token_type":"bearer","expires_in":60},"granted_scopes":["read"],"token_received_at":1766000000})"},
      {4, R"(Bearer realm="mcp", resource_metadata="https://mcp.example.com/.well-known/oauth-protected-resource")"},
      {4, R"(Bearer error="invalid_token",resource_metadata=https://x/y, scope="a b")"},
      {4, R"(Bearer resource_metadata="a\"b\\c")"},
  };
  int n = 0;
  for (const auto& [pick, text] : cases) {
    // The count-and-character constructor keeps a pick of 0 as a real first byte.
    corvane::fuzz::write_text_seed(*dir, std::to_string(n++), std::string(1, pick) + std::string(text));
  }
  return 0;
}
