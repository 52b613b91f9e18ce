// The record inside every vector database under the named value
// "corvane.vector": the format version, how documents are named (relative
// to a repository or by absolute path), the embedding space, and what was
// indexed. Also the path rules its roots and sources obey and the four
// metadata keys every chunk row reserves. Pure functions over an open
// database; the callers serialise read-modify-write (vector_lock).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/json/codecs.h"
#include "vector/errors.h"

namespace corvane::vector {

namespace vecdb {
class Database;
}

inline constexpr std::uint32_t kSchema = 2;
inline constexpr std::string_view kMetadataKey = "corvane.vector";
inline constexpr std::size_t kChunkChars = 1000;
inline constexpr std::size_t kChunkOverlap = 200;

// User metadata of a root or a document, and the metadata of a chunk row:
// string keys in byte order, any JSON values.
using MetadataMap = std::map<std::string, nlohmann::ordered_json>;

// The keys the store sets on every chunk row; user metadata never supplies them.
inline constexpr std::array<std::string_view, 4> kReservedKeys{"text", "sha256", "source", "chunk_index"};

enum class AnchorKind { Repo, Local };
inline constexpr std::array<std::string_view, 2> kAnchorNames{"repo", "local"};

struct EmbeddingFingerprint {
  std::uint32_t schema = kSchema;
  std::string model{};
  std::uint64_t dimensions = 0;
  std::string metric = "cosine";
  std::uint64_t chunk_chars = kChunkChars;
  std::uint64_t chunk_overlap = kChunkOverlap;
  friend bool operator==(const EmbeddingFingerprint&, const EmbeddingFingerprint&) = default;
};

struct ManifestRoot {
  std::string root{};
  bool recursive = false;
  MetadataMap metadata{};
  friend bool operator==(const ManifestRoot&, const ManifestRoot&) = default;
};

struct VectorManifest {
  std::vector<ManifestRoot> roots{};
  std::vector<std::string> sources{};  // source ids
  friend bool operator==(const VectorManifest&, const VectorManifest&) = default;
};

struct VectorMetadata {
  std::uint32_t schema = kSchema;
  AnchorKind anchor = AnchorKind::Local;
  EmbeddingFingerprint fingerprint{};
  VectorManifest manifest{};
  friend bool operator==(const VectorMetadata&, const VectorMetadata&) = default;
};

// The record in the database, none when it has none.
[[nodiscard]] std::expected<std::optional<VectorMetadata>, VectorStoreError> load_metadata(vecdb::Database& db);
// Replaces the record, written exactly as given.
[[nodiscard]] std::expected<void, VectorStoreError> save_metadata(vecdb::Database& db, const VectorMetadata& record);

// The stored text read as a record: schema check, strict reading, path rules.
[[nodiscard]] std::expected<VectorMetadata, VectorStoreError> parse_metadata(std::string_view text);
// Compact JSON, every key present, in the record's order.
[[nodiscard]] std::string metadata_text(const VectorMetadata& record);

[[nodiscard]] std::expected<void, VectorStoreError> validate_metadata_paths(const VectorMetadata& record);
// The path rules; the error is the detail text ("\"/a\" is absolute").
[[nodiscard]] std::expected<void, std::string> validate_repo_relative(std::string_view path);
[[nodiscard]] std::expected<void, std::string> validate_local_absolute(std::string_view path);
// A repository-relative text as a path in the work tree below `repo_root`.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_repo_relative(
    const std::filesystem::path& repo_root, std::string_view relative);

// A copy without the reserved keys.
[[nodiscard]] MetadataMap sanitize_metadata(const MetadataMap& metadata);
// The same map with the reserved keys removed.
[[nodiscard]] MetadataMap strip_reserved(MetadataMap metadata);
// The value under `key` when it is a JSON string, else "".
[[nodiscard]] std::string string_field(const MetadataMap& metadata, std::string_view key);
// A chunk row's metadata text as a map; none when it is not a JSON object.
[[nodiscard]] std::optional<MetadataMap> row_metadata(std::string_view text);

}  // namespace corvane::vector

namespace corvane::util::json {
template <>
struct Codec<vector::AnchorKind> : NamedEnum<vector::AnchorKind, vector::kAnchorNames> {};
template <>
struct Codec<vector::EmbeddingFingerprint> : Described<vector::EmbeddingFingerprint> {};
extern template struct Described<vector::EmbeddingFingerprint>;
template <>
struct Codec<vector::ManifestRoot> : Described<vector::ManifestRoot> {};
extern template struct Described<vector::ManifestRoot>;
template <>
struct Codec<vector::VectorManifest> : Described<vector::VectorManifest> {};
extern template struct Described<vector::VectorManifest>;
template <>
struct Codec<vector::VectorMetadata> : Described<vector::VectorMetadata> {};
extern template struct Described<vector::VectorMetadata>;
}  // namespace corvane::util::json
