/*
 * Maps a server name to one file and moves OAuth credentials between that file and memory. The
 * path is fixed when the store is made, and load, save and clear work from it alone, in any order.
 * Loading checks the mode before the text is read and parsed; saving builds the whole text before
 * it replaces the old file. Both go through the JSON code at the end: a hand-written codec for the
 * token response and a field table for the credentials around it.
 */
#include "mcp/token_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>

#include <fmt/format.h>

#include "log/log.h"
#include "mcp/log_target.h"
#include "net/form.h"
#include "util/file.h"
#include "util/json/field_table.h"
#include "util/json/pull_reader.h"
#include "util/percent.h"
#include "util/text.h"

namespace corvane::mcp {
namespace {

namespace fs = std::filesystem;

// Room for the ".json" suffix within the usual 255-byte file name limit.
constexpr std::size_t kMaxFileNameBytes = 250;

AuthError internal(std::string text) { return AuthError{AuthError::Kind::Internal, std::move(text)}; }

}  // namespace

std::expected<std::string, std::string> cache_file_name(std::string_view server) {
  // An empty name would otherwise become ".json", a hidden file.
  if (server.empty()) return std::unexpected("an MCP server with an empty name has no token cache");
  // A leading dot would hide the file, and make "." and ".." names.
  std::string out =
      server.starts_with('.') ? "%2E" + util::percent_encode(server.substr(1)) : util::percent_encode(server);
  out += ".json";
  // The suffix counts towards the limit, so the escaped name itself may take 245 bytes. An escaped
  // byte takes three: 81 slashes give 243 + 5 = 248 and pass, 82 give 251 and are refused.
  if (out.size() > kMaxFileNameBytes) {
    return std::unexpected(fmt::format("MCP server name '{}' is too long for a token cache file name", server));
  }
  return out;
}

std::expected<FilesystemCredentialStore, std::string> FilesystemCredentialStore::for_server(std::string_view server,
                                                                                            const fs::path& dir) {
  auto name = cache_file_name(server);
  if (!name) return std::unexpected(std::move(name).error());
  // Slashes are escaped by now, so the name adds exactly one path component and the file lies
  // directly in `dir`.
  return FilesystemCredentialStore(dir / *name);
}

std::expected<std::optional<StoredCredentials>, AuthError> FilesystemCredentialStore::load() const {
  const std::string shown = util::display_path(path_);
  struct stat st {};
  // lstat looks at the entry itself, so a dangling link is not taken for a missing file: it passes
  // here and fails in the stat below.
  if (::lstat(path_.c_str(), &st) != 0) return std::optional<StoredCredentials>();
  if (::stat(path_.c_str(), &st) != 0) {
    return std::unexpected(
        internal(fmt::format("Cannot stat credential cache {}: {}", shown, util::os_error_text(errno))));
  }
  const unsigned perms = st.st_mode & 0777;
  // 077 covers the bits of the group and of others: 0640 & 077 is 040 and is refused, 0400 & 077
  // is 0 and passes.
  if ((perms & 077) != 0) {
    return std::unexpected(internal(fmt::format(
        "Credential cache {} has mode {:o} but must be 0600. Refusing to load a world-readable token cache. Delete the "
        "file or secure it with: chmod 600 {}",
        shown, perms, shown)));
  }
  // A link is not followed: the mode checked above must be the file's own.
  auto text = util::read_file(path_, kMaxCredentialBytes, util::ReadOptions{.follow_symlinks = false});
  if (!text) {
    return std::unexpected(internal(fmt::format("Cannot read credential cache {}: {}", shown, text.error().message())));
  }
  // An empty file is not treated like a missing one: it fails to parse.
  auto parsed = util::json::read_text(*text, &util::json::read<StoredCredentials>);
  if (!parsed) {
    return std::unexpected(
        internal(fmt::format("Cannot parse credential cache {}: {}", shown, parsed.error().to_string())));
  }
  return std::optional<StoredCredentials>(std::move(*parsed));
}

std::expected<void, AuthError> FilesystemCredentialStore::save(const StoredCredentials& credentials) const {
  const fs::path dir = path_.parent_path();
  if (!dir.empty()) {
    if (auto made = util::create_dirs(dir, 0700); !made) {
      return std::unexpected(internal(
          fmt::format("Cannot create cache directory {}: {}", util::display_path(dir), made.error().message())));
    }
  }
  // Serialized before the write, so credentials that cannot be turned into JSON leave the old file
  // as it was.
  auto text = util::json::to_checked_text(credentials, util::json::Layout::Pretty);
  if (!text) return std::unexpected(internal(fmt::format("Cannot serialize credentials: {}", text.error().full())));
  if (auto written = util::atomic_write(path_, *text, util::AtomicWriteOptions{.mode = 0600}); !written) {
    return std::unexpected(internal(
        fmt::format("Cannot write credential cache {}: {}", util::display_path(path_), written.error().message())));
  }
  log::info(kAuthLogTarget, "OAuth credentials cached to disk path={} client_id={}", util::display_path(path_),
            credentials.client_id);
  return {};
}

std::expected<void, AuthError> FilesystemCredentialStore::clear() const {
  struct stat st {};
  if (::lstat(path_.c_str(), &st) != 0) return {};
  // ENOENT means the file went away between the two calls, which is the wanted end state. On a
  // link, unlink removes the link and not its target.
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(internal(
        fmt::format("Cannot delete credential cache {}: {}", util::display_path(path_), util::os_error_text(errno))));
  }
  return {};
}

}  // namespace corvane::mcp

namespace corvane::util::json {

using mcp::StoredCredentials;
using mcp::TokenResponse;

// Members may come in any order; the two required ones are checked once the whole object has been
// read. A name seen twice is an error, known or not, so no later value silently replaces an
// earlier one.
Result<TokenResponse> Codec<TokenResponse>::read(Reader& reader) {
  TokenResponse out;
  bool seen_access = false;
  bool seen_type = false;
  // Hashed: the server's answer may hold many keys, each checked once.
  std::unordered_set<std::string> seen;
  TRY(reader.map("struct TokenResponse", [&](MapAccess& access) -> Result<void> {
    while (auto key = TRY(access.next_key())) {
      Reader* value = TRY(access.value());
      // The set gets its own copy of the key, because the last branch below moves the key into
      // `extra`.
      if (!seen.insert(*key).second) {
        return std::unexpected(value->locate(custom(fmt::format("duplicate field `{}`", *key))));
      }
      if (*key == "access_token") {
        out.access_token = TRY(json::read<std::string>(*value));
        seen_access = true;
      } else if (*key == "token_type") {
        out.token_type = TRY(json::read<std::string>(*value));
        seen_type = true;
      } else if (*key == "expires_in") {
        out.expires_in = TRY(json::read<std::optional<std::uint64_t>>(*value));
      } else if (*key == "refresh_token") {
        out.refresh_token = TRY(json::read<std::optional<std::string>>(*value));
      } else if (*key == "scope") {
        out.scope = TRY(json::read<std::optional<std::string>>(*value));
      } else {
        out.extra.emplace_back(std::move(*key), TRY(value->value()));
      }
    }
    return {};
  }));
  if (!seen_access) return std::unexpected(reader.locate(custom("missing field `access_token`")));
  if (!seen_type) return std::unexpected(reader.locate(custom("missing field `token_type`")));
  return out;
}

// Known members come first in a fixed order, whatever order they were read in. Extra members
// filled by read() never repeat a known name, so the text reads back without a duplicate error.
void Codec<TokenResponse>::write(Out& out, const TokenResponse& value) {
  out.begin_object();
  out.key("access_token");
  out.string(value.access_token);
  out.key("token_type");
  out.string(value.token_type);
  // Absent members are left out, not written as null: that is how the
  // server sent them.
  if (value.expires_in) {
    out.key("expires_in");
    out.number(*value.expires_in);
  }
  if (value.refresh_token) {
    out.key("refresh_token");
    out.string(*value.refresh_token);
  }
  if (value.scope) {
    out.key("scope");
    out.string(*value.scope);
  }
  for (const auto& [key, member] : value.extra) {
    out.key(key);
    write_tree(out, member);
  }
  out.end_object();
}

// Only client_id is required. Members not listed here are dropped on load, unlike unknown ones
// inside the token response. An absent token_received_at is saved as null and an empty scope list
// as [].
template <>
inline constexpr auto kFields<StoredCredentials> =
    fields("struct StoredCredentials", field("client_id", &StoredCredentials::client_id),
           optional_field("token_response", &StoredCredentials::token_response),
           defaulted_field("granted_scopes", &StoredCredentials::granted_scopes),
           optional_field("token_received_at", &StoredCredentials::token_received_at));
// The instantiation that the header's extern template refers to. It stays below the field table,
// since a specialization must be declared before its first use.
template struct Described<StoredCredentials>;

}  // namespace corvane::util::json
