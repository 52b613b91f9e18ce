/*
 * Converts the metadata record of a vector database to JSON text and back, and applies the path
 * rules to the roots and sources it names. The field tables at the top drive both directions.
 * Loading fetches the named value and passes it to parse_metadata, which looks up the schema
 * number, reads the text strictly and then checks the paths; saving serialises the record and
 * replaces the value. The remaining functions resolve paths or filter and read metadata maps
 * without touching a database.
 */
#include "vector/metadata.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "util/json/field_table.h"
#include "util/json/pull_reader.h"
#include "util/text.h"
#include "vector/vecdb/database.h"

namespace corvane::util::json {

using vector::EmbeddingFingerprint;
using vector::ManifestRoot;
using vector::VectorManifest;
using vector::VectorMetadata;

// The order of the fields is part of the format: keys are written in this order, and a fingerprint
// given as a JSON array is matched by position, so [2,"m",3,"cosine",1000,200] puts 3 in
// dimensions.
template <>
inline constexpr auto kFields<EmbeddingFingerprint> =
    fields("struct EmbeddingFingerprint", field("schema", &EmbeddingFingerprint::schema),
           field("model", &EmbeddingFingerprint::model), field("dimensions", &EmbeddingFingerprint::dimensions),
           field("metric", &EmbeddingFingerprint::metric), field("chunk_chars", &EmbeddingFingerprint::chunk_chars),
           field("chunk_overlap", &EmbeddingFingerprint::chunk_overlap));
// The header declares this instantiation extern, so its definition lives here. It has to follow
// the field table, which must be specialised before anything instantiates it.
template struct Described<EmbeddingFingerprint>;

template <>
inline constexpr auto kFields<ManifestRoot> = fields("struct ManifestRoot", field("root", &ManifestRoot::root),
                                                     field("recursive", &ManifestRoot::recursive),
                                                     defaulted_field("metadata", &ManifestRoot::metadata));
template struct Described<ManifestRoot>;

// Both lists may be absent, so {} is a valid manifest; it is written back as
// {"roots":[],"sources":[]}.
template <>
inline constexpr auto kFields<VectorManifest> = fields("struct VectorManifest",
                                                       defaulted_field("roots", &VectorManifest::roots),
                                                       defaulted_field("sources", &VectorManifest::sources));
template struct Described<VectorManifest>;

template <>
inline constexpr auto kFields<VectorMetadata> = fields("struct VectorMetadata",
                                                       field("schema", &VectorMetadata::schema),
                                                       field("anchor", &VectorMetadata::anchor),
                                                       field("fingerprint", &VectorMetadata::fingerprint),
                                                       field("manifest", &VectorMetadata::manifest));
template struct Described<VectorMetadata>;

}  // namespace corvane::util::json

namespace corvane::vector {
namespace {

namespace json = util::json;

// The schema as stored: a non-negative integer under "schema" of an object.
std::optional<std::uint64_t> stored_schema(const json::Value& value) {
  const auto* object = std::get_if<json::Value::Object>(&value.data);
  if (!object) return std::nullopt;
  for (const auto& [key, member] : *object) {
    if (key != "schema") continue;
    // An integer may be held unsigned or signed, so both are tried. The number 2.0 and the string
    // "2" are neither and end in nullopt, as does -1.
    if (const auto* n = std::get_if<std::uint64_t>(&member.data)) return *n;
    if (const auto* n = std::get_if<std::int64_t>(&member.data); n && *n >= 0) {
      return static_cast<std::uint64_t>(*n);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Components as the path rules see them: empty ones skipped, "." skipped
// unless it comes first.
bool first_is_dot(std::string_view path) { return path == "." || path.starts_with("./"); }

bool has_dotdot(std::string_view path) {
  // Whole components are compared, so a..b passes. For a/.. the slices are a and then .., which
  // matches. With no slash left, end becomes the size and start moves past it, which ends the
  // loop.
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool is_reserved(std::string_view key) {
  return std::find(kReservedKeys.begin(), kReservedKeys.end(), key) != kReservedKeys.end();
}

}  // namespace

std::expected<VectorMetadata, VectorStoreError> parse_metadata(std::string_view text) {
  // The text is parsed twice. This first, loose pass serves only to find the schema, so that a
  // record of a newer format gets the version message instead of a complaint about its fields.
  auto value = json::parse_value(text);
  if (!value)
    return std::unexpected(VectorStoreError::invalid_metadata("not valid JSON: " + value.error().to_string()));
  const auto schema = stored_schema(*value);
  if (!schema) return std::unexpected(VectorStoreError::invalid_metadata("missing integer `schema`"));
  // The comparison uses the low 32 bits: 4294967298 becomes 2 and goes on to the strict read,
  // which rejects it because it does not fit a u32.
  const auto low = static_cast<std::uint32_t>(*schema);
  if (low > kSchema) return std::unexpected(VectorStoreError::metadata_newer(low));
  if (low < kSchema)
    return std::unexpected(VectorStoreError::invalid_metadata(fmt::format("unsupported schema {}", low)));
  auto record = json::read_text(text, [](json::Reader& r) { return json::read<VectorMetadata>(r); });
  if (!record) return std::unexpected(VectorStoreError::invalid_metadata(record.error().to_string()));
  if (record->fingerprint.schema != kSchema) {
    return std::unexpected(VectorStoreError::invalid_metadata(
        fmt::format("fingerprint schema {} does not match schema {}", record->fingerprint.schema, kSchema)));
  }
  if (auto paths = validate_metadata_paths(*record); !paths) return std::unexpected(std::move(paths).error());
  return std::move(*record);
}

std::string metadata_text(const VectorMetadata& record) { return json::to_text(record, json::Layout::Compact); }

// An empty optional is a success and means that nothing is stored; a database failure or an
// unreadable record is the error. Callers have to test both levels.
std::expected<std::optional<VectorMetadata>, VectorStoreError> load_metadata(vecdb::Database& db) {
  auto stored = db.get_named(kMetadataKey);
  if (!stored) return std::unexpected(VectorStoreError::database(std::move(stored).error()));
  if (!*stored) return std::optional<VectorMetadata>();
  auto record = parse_metadata(**stored);
  if (!record) return std::unexpected(std::move(record).error());
  return std::optional<VectorMetadata>(std::move(*record));
}

std::expected<void, VectorStoreError> save_metadata(vecdb::Database& db, const VectorMetadata& record) {
  // The text is complete before the database is touched, so a record that cannot be serialised
  // leaves the stored one in place.
  auto text = json::to_checked_text(record, json::Layout::Compact);
  if (!text) return std::unexpected(VectorStoreError::invalid_metadata(text.error().message()));
  if (auto set = db.set_named(kMetadataKey, *text); !set) {
    return std::unexpected(VectorStoreError::database(std::move(set).error()));
  }
  return {};
}

std::expected<void, std::string> validate_repo_relative(std::string_view path) {
  // The empty path is allowed and stands for the repository root itself; resolve_repo_relative
  // relies on that.
  if (path.empty()) return {};
  const std::string quoted = util::debug_quote(path);
  if (path.find('\\') != std::string_view::npos) return std::unexpected(quoted + " is not a POSIX path");
  if (path.starts_with('/')) return std::unexpected(quoted + " is absolute");
  // Only a leading dot component is refused: ./a fails, while a/./b and .hidden pass.
  if (first_is_dot(path)) return std::unexpected(quoted + " contains a '.' component");
  if (has_dotdot(path)) return std::unexpected(quoted + " contains a '..' component");
  return {};
}

std::expected<void, std::string> validate_local_absolute(std::string_view path) {
  if (path.empty()) return std::unexpected("is empty");
  const std::string quoted = util::debug_quote(path);
  if (!path.starts_with('/')) return std::unexpected(quoted + " is not absolute");
  if (has_dotdot(path)) return std::unexpected(quoted + " contains a '..' component");
  return {};
}

std::expected<void, VectorStoreError> validate_metadata_paths(const VectorMetadata& record) {
  // The anchor picks one rule for all paths of the record. Roots are checked before sources and
  // the first failure ends the check, so only one path is reported.
  const auto rule = record.anchor == AnchorKind::Local ? &validate_local_absolute : &validate_repo_relative;
  for (const ManifestRoot& root : record.manifest.roots) {
    if (auto ok = rule(root.root); !ok) {
      return std::unexpected(VectorStoreError::invalid_metadata("invalid manifest root: " + ok.error()));
    }
  }
  for (const std::string& source : record.manifest.sources) {
    if (auto ok = rule(source); !ok) {
      return std::unexpected(VectorStoreError::invalid_metadata("invalid manifest source: " + ok.error()));
    }
  }
  return {};
}

std::expected<std::filesystem::path, std::string> resolve_repo_relative(const std::filesystem::path& repo_root,
                                                                        std::string_view relative) {
  // The check has to precede the join: appending an absolute path with the / operator would
  // discard the root.
  if (auto ok = validate_repo_relative(relative); !ok) return std::unexpected(std::move(ok).error());
  const std::filesystem::path root = util::normalize_lexical(repo_root);
  const std::filesystem::path joined =
      util::normalize_lexical(relative.empty() ? root : root / std::filesystem::path(std::string(relative)));
  auto r = root.begin();
  auto j = joined.begin();
  // Compared component by component, so that /repo does not count as a prefix of /repository.
  for (; r != root.end(); ++r, ++j) {
    if (j == joined.end() || *r != *j) {
      return std::unexpected(util::debug_quote(relative) + " resolves outside the repository root");
    }
  }
  return joined;
}

MetadataMap sanitize_metadata(const MetadataMap& metadata) {
  MetadataMap out;
  for (const auto& [key, value] : metadata) {
    if (!is_reserved(key)) out.emplace(key, value);
  }
  return out;
}

MetadataMap strip_reserved(MetadataMap metadata) {
  // The map looks up std::string keys only, hence the temporary. Erasing an absent key does
  // nothing.
  for (std::string_view key : kReservedKeys) metadata.erase(std::string(key));
  return metadata;
}

std::string string_field(const MetadataMap& metadata, std::string_view key) {
  const auto it = metadata.find(std::string(key));
  // A missing key and a value of another type both give the empty string, so callers cannot tell
  // {"source":7} from no source.
  if (it == metadata.end() || !it->second.is_string()) return {};
  return it->second.get<std::string>();
}

std::optional<MetadataMap> row_metadata(std::string_view text) {
  auto doc = util::json::parse_document(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  MetadataMap out;
  for (auto it = doc->begin(); it != doc->end(); ++it) out.insert_or_assign(it.key(), it.value());
  return out;
}

}  // namespace corvane::vector
