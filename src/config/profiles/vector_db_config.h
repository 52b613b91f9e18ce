// A local profile's "vector_db": where its document database lies and
// with which embeddings endpoint texts become vectors. Read for shape only;
// the path is resolved and "dimensions" checked when the configuration is
// loaded. Values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/yaml/reader.h"

namespace corvane::config {

struct EmbeddingsConfig {
  std::string base_url;  // OpenAI-compatible; requests go to it + "/embeddings"
  std::optional<std::string> api_key;
  std::string model;
  std::uint64_t dimensions = 0;

  friend bool operator==(const EmbeddingsConfig&, const EmbeddingsConfig&) = default;
};

struct VectorDbConfig {
  std::string db_path;  // as written
  EmbeddingsConfig embeddings;

  friend bool operator==(const VectorDbConfig&, const VectorDbConfig&) = default;
};

// "struct EmbeddingsConfig": base_url, model and dimensions required.
[[nodiscard]] Status read_value(const Place& place, EmbeddingsConfig& out);
// "struct VectorDbConfig": both keys required.
[[nodiscard]] Status read_value(const Place& place, VectorDbConfig& out);

}  // namespace corvane::config
