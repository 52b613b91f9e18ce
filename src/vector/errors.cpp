/*
 * Builds the store's errors and turns each into one English sentence. The factories of
 * VectorStoreError fill only the fields their kind uses, and to_string() switches on the kind and
 * reads those same fields, so a factory and its case must change together. Errors from the
 * embeddings endpoint and from file parsing are kept whole inside the store's error and supply
 * their own text. Tests compare some of these texts word for word.
 */
#include "vector/errors.h"

#include <utility>

#include <fmt/format.h>

#include "vector/metadata.h"

namespace corvane::vector {

// Only Unsupported uses extension; the other kinds name the file and give the cause in source.
std::string ParseError::to_string() const {
  switch (kind) {
    case Kind::Unsupported: return "unsupported file type: " + extension;
    case Kind::Io: return fmt::format("failed to read {}: {}", path, source);
    case Kind::Pdf: return fmt::format("failed to extract PDF text from {}: {}", path, source);
    case Kind::Docx: return fmt::format("failed to extract DOCX text from {}: {}", path, source);
  }
  // Reached only if kind holds none of the listed values. With no default case, a compiler can
  // warn when a new kind is not handled.
  return {};
}

std::string EmbeddingsError::to_string() const {
  switch (kind) {
    // http may be empty if the error was built by hand; the text then ends after the prefix.
    case Kind::Http: return "embeddings request failed: " + (http ? http->to_string() : std::string());
    case Kind::Status: return fmt::format("embeddings endpoint returned {}: {}", status, body);
    case Kind::CountMismatch: return fmt::format("embeddings endpoint returned {} vectors for {} inputs", got, want);
    // got appears twice because it is also the suggested setting: a model that returns 3 where 4
    // is configured gives "set vector_db.embeddings.dimensions to 3".
    case Kind::DimMismatch:
      return fmt::format(
          "embedding dimension mismatch: model returned {}, config declares {} (set vector_db.embeddings.dimensions "
          "to {})",
          got, want, got);
  }
  return {};
}

VectorStoreError VectorStoreError::open(std::string path, vecdb::Error error) {
  // The text is taken before the error is moved into db on the next line; the other order would
  // read a moved-from object.
  VectorStoreError e{.kind = Kind::Open, .path = std::move(path), .detail = error.to_string()};
  e.db = std::move(error);
  return e;
}
// Keeps both forms, as open() does: detail for the message, db for callers that need the engine's
// own error.
VectorStoreError VectorStoreError::database(vecdb::Error error) {
  VectorStoreError e{.kind = Kind::Db, .detail = error.to_string()};
  e.db = std::move(error);
  return e;
}
// detail stays empty, since to_string() passes the call on to the stored error and adds no prefix.
VectorStoreError VectorStoreError::from(EmbeddingsError error) {
  VectorStoreError e{.kind = Kind::Embeddings};
  e.embeddings = std::move(error);
  return e;
}
VectorStoreError VectorStoreError::from(ParseError error) {
  VectorStoreError e{.kind = Kind::Parse};
  e.parse = std::move(error);
  return e;
}
VectorStoreError VectorStoreError::reconcile(std::string text) {
  return {.kind = Kind::Reconcile, .detail = std::move(text)};
}
VectorStoreError VectorStoreError::io(std::string path, std::string cause) {
  return {.kind = Kind::Io, .path = std::move(path), .detail = std::move(cause)};
}
VectorStoreError VectorStoreError::outside_root(std::string path) {
  return {.kind = Kind::OutsideRoot, .path = std::move(path)};
}
// The stored fingerprint travels in detail and only the requested one has its own field; swapping
// them would reverse the message.
VectorStoreError VectorStoreError::fingerprint_mismatch(std::string path, std::string stored, std::string requested) {
  return {.kind = Kind::FingerprintMismatch,
          .path = std::move(path),
          .detail = std::move(stored),
          .requested = std::move(requested)};
}
VectorStoreError VectorStoreError::invalid_metadata(std::string detail) {
  return {.kind = Kind::InvalidMetadata, .detail = std::move(detail)};
}
// Records this build's kSchema next to the version found, so the message can give both numbers.
VectorStoreError VectorStoreError::metadata_newer(std::uint32_t found) {
  return {.kind = Kind::MetadataNewer, .found = found, .supported = kSchema};
}
VectorStoreError VectorStoreError::anchor_mismatch(std::string path, std::string detail) {
  return {.kind = Kind::AnchorMismatch, .path = std::move(path), .detail = std::move(detail)};
}
VectorStoreError VectorStoreError::migration_required(std::string path) {
  return {.kind = Kind::MigrationRequired, .path = std::move(path)};
}

std::string VectorStoreError::to_string() const {
  switch (kind) {
    case Kind::Open: return fmt::format("failed to open vector DB at {}: {}", path, detail);
    case Kind::Db: return "vector DB operation failed: " + detail;
    // Hands over the inner text unchanged, so the user sees the endpoint's message; an empty
    // optional gives an empty string.
    case Kind::Embeddings: return embeddings ? embeddings->to_string() : std::string();
    case Kind::Parse: return parse ? parse->to_string() : std::string();
    case Kind::Reconcile: return "reconciliation failed: " + detail;
    case Kind::Io: return fmt::format("failed to read {}: {}", path, detail);
    case Kind::OutsideRoot:
      return fmt::format(
          "source {} is outside the repository root that owns this vector DB — index files inside the repo, or keep "
          "the DB outside the repo to use absolute local IDs",
          path);
    case Kind::FingerprintMismatch:
      // The arguments follow the order of the sentence: detail is the stored value, then comes the
      // requested one.
      return fmt::format("vector DB {} fingerprint mismatch: stored {}, requested {}", path, detail, requested);
    case Kind::InvalidMetadata: return "invalid vector DB metadata: " + detail;
    case Kind::MetadataNewer:
      return fmt::format(
          "vector DB metadata schema {} is newer than this build supports (max {}); upgrade Corvane or use a "
          "compatible store",
          found, supported);
    case Kind::AnchorMismatch:
      return fmt::format("vector DB {} anchor mismatch: {}; refusing to write or reconcile so source IDs cannot mix",
                         path, detail);
    case Kind::MigrationRequired:
      return fmt::format(
          "vector DB {} predates the current v2 format (no `corvane.vector` metadata); run a migration before "
          "indexing — search remains available",
          path);
  }
  return {};
}

}  // namespace corvane::vector
