/*
 * Keeps the seed and session token of each relay in one shared JSON file, and chooses between that
 * file and the system keyring. Loads go through read_entry and changes through update; these and
 * wipe begin with read_secrets, so a file that is refused blocks changes too. A change rewrites
 * the whole file and carries the other relays' records along. Secret text is held in SecretsEntry
 * and WipedText, whose destructors clear it. open_seed_store takes the account and folder from the
 * settings and leaves the choice of store to probe.
 */
#include "cloud/store/seed_store.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "cloud/store/keyring.h"
#include "cloud/store/public_state.h"
#include "config/settings/cloud_config.h"
#include "util/base64.h"
#include "util/expected.h"
#include "util/json/field_table.h"
#include "util/json/text_writer.h"
#include "util/text.h"

namespace corvane::cloud {

// One relay's record in the secrets file.
struct SecretsEntry {
  std::optional<std::string> seed_b64;
  std::optional<std::string> token;

  // Copied, never moved: a moved short text leaves its bytes behind, where
  // the destructor below no longer sees them.
  SecretsEntry() = default;
  // Declaring the copy operations suppresses the implicit moves, so std::move on an entry still
  // copies, and the source is wiped when it is destroyed.
  SecretsEntry(const SecretsEntry&) = default;
  SecretsEntry& operator=(const SecretsEntry&) = default;
  ~SecretsEntry() {
    if (seed_b64) wipe(*seed_b64);
    if (token) wipe(*token);
  }
};

}  // namespace corvane::cloud

namespace corvane::util::json {

template <>
struct Codec<cloud::SecretsEntry> : Described<cloud::SecretsEntry> {};

// The order matters: a record given as an array is read by position, so [null, "tok"] is a token
// without a seed.
template <>
inline constexpr auto kFields<cloud::SecretsEntry> = fields("struct SecretsFile",
                                                            optional_field("seed_b64", &cloud::SecretsEntry::seed_b64),
                                                            optional_field("token", &cloud::SecretsEntry::token));
template struct Described<cloud::SecretsEntry>;

}  // namespace corvane::util::json

namespace corvane::cloud {
namespace fs = std::filesystem;
namespace json = util::json;
namespace {

using Secrets = std::map<std::string, SecretsEntry>;

// Wipes the file's text however the reading ends.
struct WipedText {
  std::string text;
  ~WipedText() { wipe(text); }
};

IoError refused(const fs::path& path, std::string_view why) {
  return IoError{IoError::Kind::PermissionDenied,
                 fmt::format("refusing to read {} — {}", util::display_path(path), why)};
}

std::expected<Secrets, IoError> parse_secrets(std::string_view text, const fs::path& path) {
  auto parsed = json::read_text(text, [](json::Reader& reader) -> json::Result<Secrets> {
    Secrets out;
    TRY(reader.map("a map of relays", [&](json::MapAccess& access) -> json::Result<void> {
      while (auto origin = TRY(access.next_key())) {
        json::Reader* value = TRY(access.value());
        auto entry = TRY(json::read<SecretsEntry>(*value));
        // emplace does not replace an existing key, so a relay given twice is reported instead of
        // one record silently winning.
        if (!out.emplace(std::move(*origin), std::move(entry)).second) {
          return std::unexpected(value->locate(json::custom("a relay is given twice")));
        }
      }
      return {};
    }));
    return out;
  });
  // The parser's own text may quote what it read: only the place is told.
  if (!parsed) {
    const auto& e = parsed.error();
    return std::unexpected(invalid_data(fmt::format("{} is not a valid secrets file (at line {} column {})",
                                                    util::display_path(path), e.line, e.column)));
  }
  // Moving the map hands over its nodes, so the entries in them are not copied.
  return std::move(*parsed);
}

// Nothing when there is no file.
std::expected<std::optional<Secrets>, IoError> read_secrets(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<Secrets>();
    return std::unexpected(io_error(util::FileError{util::FileError::Os{"lstat", path, errno, {}}}));
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(refused(path, "it is a symbolic link, not a regular file"));
  if (!S_ISREG(st.st_mode)) return std::unexpected(refused(path, "it is not a regular file"));
  // This is a test for equality, so 0400 is refused as well as 0644. The mask leaves the set-id
  // and sticky bits out of it.
  if ((st.st_mode & 0777) != 0600) {
    const std::string shown = util::display_path(path);
    return std::unexpected(
        IoError{IoError::Kind::PermissionDenied,
                fmt::format("refusing to read {} — it is looser than 0600 (run: chmod 600 {})", shown, shown)});
  }
  // The path may have changed since lstat, so the read refuses links again and applies the size
  // limit itself.
  auto bytes = util::read_file(path, FileSeedStore::kMaxSecretsBytes, {.follow_symlinks = false});
  if (!bytes) {
    // The file was removed between lstat and the read, which counts as having no file.
    if (bytes.error().os_errno() == ENOENT) return std::optional<Secrets>();
    if (std::holds_alternative<util::FileError::TooLarge>(bytes.error().kind)) {
      return std::unexpected(refused(path, fmt::format("it is larger than {} bytes", FileSeedStore::kMaxSecretsBytes)));
    }
    // The file layer refuses what changed into something else since the look above.
    return std::unexpected(io_error(bytes.error()));
  }
  const WipedText text{std::move(*bytes)};
  auto secrets = parse_secrets(text.text, path);
  if (!secrets) return std::unexpected(std::move(secrets.error()));
  return std::optional<Secrets>(std::move(*secrets));
}

std::expected<void, IoError> write_secrets(const fs::path& dir, const Secrets& secrets) {
  WipedText text;
  json::Out out(text.text, json::Layout::Compact);
  out.begin_object();
  // The map is sorted by origin, so the same records give the same text whatever order they were
  // stored in.
  for (const auto& [origin, entry] : secrets) {
    out.key(origin);
    json::write(out, entry);
  }
  out.end_object();
  return write_atomic_0600(dir, FileSeedStore::kFileName, text.text);
}

// This relay's record; an empty one without a file or a record.
std::expected<SecretsEntry, IoError> read_entry(const fs::path& path, const std::string& account) {
  // The record is returned as a copy; the other relays' entries are wiped when the map is
  // destroyed on return.
  auto read = read_secrets(path);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return SecretsEntry{};
  const auto found = (*read)->find(account);
  if (found == (*read)->end()) return SecretsEntry{};
  return found->second;
}

// Reads the file, changes this relay's record and writes the whole file
// back; a file that cannot be read is left as it is.
template <class Change>
std::expected<void, IoError> update(const fs::path& dir, const std::string& account, Change&& change) {
  auto read = read_secrets(dir / FileSeedStore::kFileName);
  if (!read) return std::unexpected(std::move(read.error()));
  Secrets secrets = read->has_value() ? std::move(**read) : Secrets{};
  // operator[] adds an empty record for a new relay, which is why clear_token without a file still
  // creates one holding two nulls.
  change(secrets[account]);
  return write_secrets(dir, secrets);
}

}  // namespace

std::string encode_seed(const Seed& seed) { return util::base64_encode(std::span(seed.bytes())); }

std::expected<Seed, IoError> decode_seed(std::string_view text) {
  auto bytes = util::base64_decode(text);
  if (!bytes) return std::unexpected(invalid_data(bytes.error().message));
  // The size is judged here but reported last, so the decoded bytes are cleared on both paths. A
  // wrong size skips the copy, which could otherwise run past the fixed array; the seed made from
  // zeros is then dropped.
  const bool right_size = bytes->size() == Seed::kSize;
  Seed::Bytes out{};
  if (right_size) std::copy(bytes->begin(), bytes->end(), out.begin());
  Seed seed(out);
  sodium_memzero(bytes->data(), bytes->size());
  if (!right_size) return std::unexpected(invalid_data("seed is not 64 bytes"));
  return seed;
}

std::expected<std::optional<Seed>, IoError> FileSeedStore::load_seed() const {
  auto entry = read_entry(path(), account_);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!entry->seed_b64) return std::optional<Seed>();
  // Decoding happens here and not while parsing, so a damaged seed fails this call but not
  // load_token or the other relays.
  auto seed = decode_seed(*entry->seed_b64);
  if (!seed) return std::unexpected(std::move(seed.error()));
  return std::optional<Seed>(std::move(*seed));
}

std::expected<void, IoError> FileSeedStore::store_seed(const Seed& seed) const {
  // No other field is assigned, so a stored token survives; store_token keeps the seed in the same
  // way.
  return update(dir_, account_, [&](SecretsEntry& entry) { entry.seed_b64 = encode_seed(seed); });
}

std::expected<std::optional<SessionToken>, IoError> FileSeedStore::load_token() const {
  auto entry = read_entry(path(), account_);
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!entry->token) return std::optional<SessionToken>();
  return std::optional<SessionToken>(SessionToken(*entry->token));
}

std::expected<void, IoError> FileSeedStore::store_token(const SessionToken& token) const {
  return update(dir_, account_, [&](SecretsEntry& entry) { entry.token = token.text(); });
}

std::expected<void, IoError> FileSeedStore::clear_token() const {
  return update(dir_, account_, [](SecretsEntry& entry) {
    // reset frees the text without clearing it, so the wipe comes first. The qualifier is needed
    // because the member wipe hides the namespace's function here.
    if (entry.token) cloud::wipe(*entry.token);
    entry.token.reset();
  });
}

// Rewrites the file while other relays remain and removes it with the last one. With records A and
// B, wiping B rewrites the file and then wiping A unlinks it. A relay without a record succeeds
// with the file untouched.
std::expected<void, IoError> FileSeedStore::wipe() const {
  auto read = read_secrets(path());
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read || !(*read)->contains(account_)) return {};
  (*read)->erase(account_);
  if (!(*read)->empty()) return write_secrets(dir_, **read);
  // The last relay's secrets go with the file.
  if (::unlink(path().c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(io_error(util::FileError{util::FileError::Os{"unlink", path(), errno, {}}}));
  }
  return {};
}

ProbedStore probe(KeyringProbe& keyring, std::string_view account, const fs::path& dir) {
  if (!keyring.probe()) return {std::nullopt, std::make_shared<KeyringSeedStore>(std::string(account))};
  auto store = std::make_shared<FileSeedStore>(dir, std::string(account));
  // Built before the return, where store is moved from and could no longer give its path.
  std::string notice = fmt::format("⚠ no OS keyring (Secret Service unavailable); cloud identity stored in {} (0600)",
                                   util::display_path(store->path()));
  return {std::move(notice), std::move(store)};
}

std::expected<ProbedStore, std::string> open_seed_store(const std::optional<config::CloudDef>& def,
                                                        KeyringProbe& keyring, const util::DirEnv& dirs) {
  if (!def) {
    // The error_code overload returns an empty path instead of throwing when no temporary folder
    // is found.
    std::error_code ec;
    return ProbedStore{std::nullopt, std::make_shared<FileSeedStore>(fs::temp_directory_path(ec), "")};
  }
  auto parsed = config::parse_cloud(def, dirs);
  if (!parsed || !*parsed) return std::unexpected(std::string("general.cloud failed to re-parse"));
  // The normalized origin is the key, so capitals in the host, a default port or a trailing slash
  // do not make a second record for the same relay.
  const std::string account = (*parsed)->endpoint.origin_without_slash();
  auto data = util::app_data_dir(dirs);
  if (!data) return std::unexpected(std::string("no data dir for the cloud state"));
  return probe(keyring, account, *data / "cloud");
}

}  // namespace corvane::cloud
