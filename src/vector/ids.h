// How the store names things: where a database lies (inside a git work tree
// or not), a document's source id, a chunk row's id and a document's
// content hash. Blocking only where they look at the file system; any
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vector/errors.h"
#include "vector/metadata.h"

namespace corvane::vector {

// Where a database file lies: inside a git work tree (documents named
// relative to its canonical root) or outside any (named by absolute path).
struct StoreAnchor {
  std::optional<std::filesystem::path> repo_root;  // none: local

  [[nodiscard]] bool is_repo() const { return repo_root.has_value(); }
  [[nodiscard]] static StoreAnchor derive(const std::filesystem::path& db_path);
};

// The nearest folder at or above the database's folder (the first that
// exists, canonicalised) that holds ".git", a folder or a file.
[[nodiscard]] std::optional<std::filesystem::path> anchored_root_of(const std::filesystem::path& db_path);

// AnchorMismatch when the record's anchor is not the one the file's place gives.
[[nodiscard]] std::expected<void, VectorStoreError> check_anchor_metadata(const std::filesystem::path& db_path,
                                                                          const VectorMetadata& record,
                                                                          const StoreAnchor& anchor);

// Whether `prefix` is a leading run of whole components of `path`.
[[nodiscard]] bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

// A document's name in a database of that anchor: its canonical absolute
// path, or its path relative to the repository root with "/" between parts.
[[nodiscard]] std::expected<std::string, VectorStoreError> source_id(const StoreAnchor& anchor,
                                                                     const std::filesystem::path& file);
[[nodiscard]] std::expected<std::string, VectorStoreError> relative_source(const std::filesystem::path& file,
                                                                           const std::filesystem::path& repo_root);

// Lower-case hex SHA-256 of the source id, a zero byte and the index as 8
// bytes little-endian.
[[nodiscard]] std::string chunk_id(std::string_view source, std::uint64_t index);

// Lower-case hex SHA-256 of the text, then for each key in byte order a
// zero byte, the key, a zero byte and the value as compact JSON with
// sorted object members.
[[nodiscard]] std::string content_hash(std::string_view text, const MetadataMap& metadata);

}  // namespace corvane::vector
