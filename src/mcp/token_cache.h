// The OAuth credentials of each MCP server, kept between runs in one JSON
// file per server inside the `mcp-auth` cache folder, so the user approves
// a server in the browser once. The file holds a bearer token (and maybe a
// refresh token) in clear text: it is written with mode 0600 through a
// temporary sibling created O_EXCL, synced and renamed over the old file,
// and a file that gives the group or others any access is refused.
//
// The store keeps nothing in memory. Its calls block on the file system:
// run them on the blocking pool. Any thread; there is no locking between
// two program instances (the last save wins).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/oauth_error.h"
#include "util/json/codecs.h"
#include "util/json/value.h"

namespace corvane::mcp {

// An authorisation server's token response, as received.
struct TokenResponse {
  std::string access_token;
  std::string token_type;                   // "bearer", or what the server named
  std::optional<std::uint64_t> expires_in;  // seconds
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;  // space-separated
  util::json::Value::Object extra;   // any further members, in the order received

  [[nodiscard]] bool operator==(const TokenResponse&) const = default;
};

struct StoredCredentials {
  std::string client_id;
  std::optional<TokenResponse> token_response;
  std::vector<std::string> granted_scopes;
  std::optional<std::uint64_t> token_received_at;  // seconds since the Unix epoch

  [[nodiscard]] bool operator==(const StoredCredentials&) const = default;
};

// The file name of a server's cache: the name with every byte outside
// letters, digits, "-", "_", "." and "~" (and a leading ".") written as "%XX",
// then ".json", so a name can never leave the folder, hide the file or
// collide with another name. Refused when empty or too long for a file name.
[[nodiscard]] std::expected<std::string, std::string> cache_file_name(std::string_view server);

class FilesystemCredentialStore {
 public:
  // The store of `server` inside `dir` (util::mcp_auth_dir). Creates nothing.
  [[nodiscard]] static std::expected<FilesystemCredentialStore, std::string> for_server(
      std::string_view server, const std::filesystem::path& dir);

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Nothing when there is no file. Fails (AuthError::Internal with the
  // cache's texts) on a file readable by others, unreadable or damaged.
  [[nodiscard]] std::expected<std::optional<StoredCredentials>, AuthError> load() const;
  // Replaces the file; creates the folder (0700) when missing.
  [[nodiscard]] std::expected<void, AuthError> save(const StoredCredentials& credentials) const;
  // Removes the file; no file is success.
  [[nodiscard]] std::expected<void, AuthError> clear() const;

 private:
  explicit FilesystemCredentialStore(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The largest cache or token response read.
inline constexpr std::size_t kMaxCredentialBytes = 1024 * 1024;

}  // namespace corvane::mcp

namespace corvane::util::json {
template <>
struct Codec<mcp::TokenResponse> {
  static Result<mcp::TokenResponse> read(Reader& reader);
  static void write(Out& out, const mcp::TokenResponse& value);
};
template <>
struct Codec<mcp::StoredCredentials> : Described<mcp::StoredCredentials> {};
extern template struct Described<mcp::StoredCredentials>;
}  // namespace corvane::util::json
