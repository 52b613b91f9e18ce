// The errors of the vector document store: extraction (ParseError), the
// embeddings endpoint (EmbeddingsError) and the store as a whole
// (VectorStoreError), each with its fixed English texts. Plain values; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/error.h"
#include "vector/vecdb/error.h"

namespace corvane::vector {

struct ParseError {
  enum class Kind { Unsupported, Io, Pdf, Docx };
  Kind kind = Kind::Io;
  std::string extension{};  // Unsupported: lower-cased, may be empty
  std::string path{};       // the others: the file as displayed
  std::string source{};     // the others: what the reader or extractor said

  // "unsupported file type: gz", "failed to read /a/b.txt: stream did not contain valid UTF-8"
  [[nodiscard]] std::string to_string() const;
};

struct EmbeddingsError {
  enum class Kind { Http, Status, CountMismatch, DimMismatch };
  Kind kind = Kind::Http;
  std::optional<net::Error> http{};  // Http: the client's error, the cause
  std::uint16_t status = 0;          // Status
  std::string body{};                // Status: the reply body, cut to kMaxErrorBodyBytes
  std::uint64_t want = 0;            // CountMismatch: inputs; DimMismatch: configured dimensions
  std::uint64_t got = 0;             // CountMismatch: vectors; DimMismatch: the offending vector's length

  [[nodiscard]] std::string to_string() const;
};

struct VectorStoreError {
  enum class Kind {
    Open,
    Db,
    Embeddings,
    Parse,
    Reconcile,
    Io,
    OutsideRoot,
    FingerprintMismatch,
    InvalidMetadata,
    MetadataNewer,
    AnchorMismatch,
    MigrationRequired,
  };
  Kind kind = Kind::Db;
  std::string path{};       // Open, Io, OutsideRoot, FingerprintMismatch, AnchorMismatch, MigrationRequired
  std::string detail{};     // Open/Db/Io: the cause's text; FingerprintMismatch: stored; InvalidMetadata,
                            // AnchorMismatch: the detail; Reconcile: the reconcile error's text
  std::string requested{};  // FingerprintMismatch
  std::uint32_t found = 0;
  std::uint32_t supported = 0;                  // MetadataNewer
  std::optional<vecdb::Error> db{};             // Open, Db: the engine's error
  std::optional<EmbeddingsError> embeddings{};  // Embeddings
  std::optional<ParseError> parse{};            // Parse

  [[nodiscard]] static VectorStoreError open(std::string path, vecdb::Error error);
  [[nodiscard]] static VectorStoreError database(vecdb::Error error);
  [[nodiscard]] static VectorStoreError from(EmbeddingsError error);
  [[nodiscard]] static VectorStoreError from(ParseError error);
  [[nodiscard]] static VectorStoreError reconcile(std::string text);
  [[nodiscard]] static VectorStoreError io(std::string path, std::string cause);
  [[nodiscard]] static VectorStoreError outside_root(std::string path);
  [[nodiscard]] static VectorStoreError fingerprint_mismatch(std::string path, std::string stored,
                                                             std::string requested);
  [[nodiscard]] static VectorStoreError invalid_metadata(std::string detail);
  [[nodiscard]] static VectorStoreError metadata_newer(std::uint32_t found);
  [[nodiscard]] static VectorStoreError anchor_mismatch(std::string path, std::string detail);
  [[nodiscard]] static VectorStoreError migration_required(std::string path);

  [[nodiscard]] std::string to_string() const;
};

// An endpoint's error body is kept to about this many bytes, cut on a
// character boundary, so that a page of HTML cannot flood a tool result.
inline constexpr std::size_t kMaxErrorBodyBytes = 2048;

}  // namespace corvane::vector
