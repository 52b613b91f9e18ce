/*
 * Gives files and chunks the IDs under which a store knows them. The folders above the database
 * decide the anchor: inside a git repository, sources are named relative to its root, otherwise by
 * absolute path. source_id() follows that anchor, and check_anchor_metadata() refuses a store
 * whose record disagrees with it. The hashes depend on exact bytes, so a change to their input
 * changes the IDs or hashes of existing data.
 */
#include "vector/ids.h"

#include <array>
#include <memory>
#include <system_error>

#include "util/file.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::vector {
namespace {

namespace fs = std::filesystem;

// Compact JSON with object members in byte order of their keys: the sorted
// tree type keeps its members that way.
std::string canonical_json(const nlohmann::ordered_json& value) {
  // Bytes that are not valid UTF-8 are replaced instead of throwing. {"b":1,"a":2} comes out as
  // {"a":2,"b":1}, so member order does not affect a hash.
  const std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  const nlohmann::json sorted = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // What dump() wrote always parses; the check keeps a throw impossible.
  if (sorted.is_discarded()) return text;
  return sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Compares whole components, not characters: "/a/bc" does not start with "/a/b". An empty prefix
// matches every path.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

std::optional<fs::path> anchored_root_of(const fs::path& db_path) {
  if (!db_path.has_parent_path()) return std::nullopt;
  fs::path dir = db_path.parent_path();
  std::error_code ec;
  // The database's folder may not exist yet, so this climbs to the nearest one that does;
  // canonical() needs an existing path.
  while (!fs::exists(dir, ec)) {
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return std::nullopt;
  for (fs::path at = canonical;; at = at.parent_path()) {
    // Tests only that .git exists, so a .git file counts as well as a folder. The nearest one
    // going up wins.
    if (fs::exists(at / ".git", ec)) return at;
    if (at == at.parent_path() || at.empty()) return std::nullopt;
  }
}

StoreAnchor StoreAnchor::derive(const fs::path& db_path) { return StoreAnchor{anchored_root_of(db_path)}; }

std::expected<void, VectorStoreError> check_anchor_metadata(const fs::path& db_path, const VectorMetadata& record,
                                                            const StoreAnchor& anchor) {
  const bool wants_repo = record.anchor == AnchorKind::Repo;
  if (wants_repo == anchor.is_repo()) return {};
  return std::unexpected(VectorStoreError::anchor_mismatch(
      util::display_path(db_path),
      wants_repo ? "metadata records repository-relative source IDs but the DB is outside any git repository"
                 : "metadata records absolute local source IDs but the DB is inside a git repository"));
}

std::expected<std::string, VectorStoreError> relative_source(const fs::path& file, const fs::path& repo_root) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return std::unexpected(VectorStoreError::io(util::display_path(file), util::os_error_text(ec.value())));
  // Both sides must be canonical, or a symlink could make a file inside the root look outside.
  if (!starts_with_components(canonical, repo_root)) {
    return std::unexpected(VectorStoreError::outside_root(util::display_path(file)));
  }
  std::string out;
  auto it = canonical.begin();
  // Skips as many components as the root has: with root /r/repo, /r/repo/docs/a.md gives
  // "docs/a.md".
  for (auto r = repo_root.begin(); r != repo_root.end(); ++r) ++it;
  for (; it != canonical.end(); ++it) {
    if (it->empty()) continue;
    if (!out.empty()) out += '/';
    out += util::decode_lossy(it->native());
  }
  return out;
}

std::expected<std::string, VectorStoreError> source_id(const StoreAnchor& anchor, const fs::path& file) {
  if (anchor.repo_root) return relative_source(file, *anchor.repo_root);
  std::error_code ec;
  const fs::path canonical = fs::canonical(file, ec);
  if (ec) return std::unexpected(VectorStoreError::io(util::display_path(file), util::os_error_text(ec.value())));
  std::string id = util::decode_lossy(canonical.native());
  for (char& c : id) {
    if (c == '\\') c = '/';
  }
  return id;
}

std::string chunk_id(std::string_view source, std::uint64_t index) {
  util::Sha256 hash;
  hash.add(source);
  // The length is given because a plain "\0" literal would make an empty view. The zero byte
  // separates source from index.
  hash.add(std::string_view("\0", 1));
  std::array<char, 8> le{};
  // Writes the index lowest byte first on every platform: 258 becomes 02 01 and six zero bytes.
  for (std::size_t i = 0; i < le.size(); ++i) le[i] = static_cast<char>((index >> (8 * i)) & 0xff);
  hash.add(std::string_view(le.data(), le.size()));
  return hash.hex();
}

std::string content_hash(std::string_view text, const MetadataMap& metadata) {
  util::Sha256 hash;
  hash.add(text);
  // Entries are hashed in the map's iteration order, with a zero byte before each key and each
  // value to keep neighbours apart.
  for (const auto& [key, value] : metadata) {
    hash.add(std::string_view("\0", 1));
    hash.add(key);
    hash.add(std::string_view("\0", 1));
    hash.add(canonical_json(value));
  }
  return hash.hex();
}

}  // namespace corvane::vector
