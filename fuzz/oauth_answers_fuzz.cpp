// What an MCP server's authorisation server answers (its metadata, the
// protected resource's metadata, token answers), the credential cache
// that keeps them, and the resource_metadata of a 401's WWW-Authenticate,
// on any text. The first byte picks the reader. Besides not crashing:
//   - a record read writes to a text that reads back to the same writing
//     (a token answer and the stored credentials to the same value);
//   - metadata that passes the issuer check names that issuer's origin
//     and endpoints that are URLs;
//   - a resource_metadata found is found again when written quoted.
#include <cstdint>
#include <string>
#include <string_view>

#include "edits.h"
#include "json_round_trip.h"
#include "mcp/oauth_metadata.h"
#include "mcp/token_cache.h"
#include "net/http_url.h"
#include "util/json/codecs.h"

namespace {

namespace json = corvane::util::json;
namespace mcp = corvane::mcp;
using corvane::fuzz::check;
using corvane::fuzz::read_back;
using corvane::fuzz::written_json;

constexpr std::string_view kIssuer = "https://auth.example.com/tenant";

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: (void)read_back<mcp::ProtectedResourceMetadata>(text); break;
    case 1:
      if (const auto metadata = read_back<mcp::AuthServerMetadata>(text)) {
        if (mcp::check_auth_server(*metadata, kIssuer)) {
          const auto issuer = corvane::net::HttpUrl::parse(metadata->issuer);
          check(issuer && issuer->origin() == "https://auth.example.com", "metadata of another issuer passes");
          check(corvane::net::HttpUrl::parse(metadata->authorization_endpoint) &&
                    corvane::net::HttpUrl::parse(metadata->token_endpoint),
                "metadata whose endpoints are no URLs passes");
        }
      }
      break;
    case 2:
      if (const auto token = read_back<mcp::TokenResponse>(text)) {
        const auto again = json::read_text(written_json(*token), &json::read<mcp::TokenResponse>);
        check(again.has_value() && *again == *token, "a token answer reads back to another answer");
      }
      break;
    case 3:
      if (const auto stored = read_back<mcp::StoredCredentials>(text)) {
        const auto again = json::read_text(written_json(*stored), &json::read<mcp::StoredCredentials>);
        check(again.has_value() && *again == *stored, "stored credentials read back otherwise");
      }
      break;
    case 4:
      if (const auto found = mcp::resource_metadata_param(text)) {
        check(!found->empty(), "an empty resource_metadata found");
        const auto again =
            mcp::resource_metadata_param("Bearer realm=\"mcp\", resource_metadata=" + quoted_text(*found));
        check(again == found, "a resource_metadata written quoted reads otherwise");
      }
      break;
  }
  return 0;
}
