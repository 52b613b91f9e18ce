/*
 * Maps the vector_db block and its nested embeddings block onto structs, where only api_key may be
 * left out and the values themselves are not judged.
 */
#include "config/profiles/vector_db_config.h"

namespace corvane::config {

Status read_value(const Place& place, EmbeddingsConfig& out) {
  return Record(place, "struct EmbeddingsConfig")
      .required("base_url", out.base_url)
      .defaulted("api_key", out.api_key)
      .required("model", out.model)
      .required("dimensions", out.dimensions)
      .read();
}

Status read_value(const Place& place, VectorDbConfig& out) {
  return Record(place, "struct VectorDbConfig")
      .required("db_path", out.db_path)
      .required("embeddings", out.embeddings)
      .read();
}

}  // namespace corvane::config
