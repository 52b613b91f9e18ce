/*
 * Checks how the vector_db block is read, by comparing failures flattened to "path: message" and
 * the structs that come out. A failure at the top of the document has an empty path, so its text
 * begins with ": ".
 */
#include "config/profiles/vector_db_config.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

std::string problem(std::string_view text) {
  auto r = read_document<VectorDbConfig>(text);
  return r ? "" : dotted(r.error().path) + ": " + r.error().message;
}

TEST(ConfigVectorSettings, Problems) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  // A blank `embeddings:` reads like an empty mapping and fails on its first required key, while
  // an explicit `~` is refused as a null. With several keys missing, the first in Record order is
  // named: `{dimensions: 3}` lacks base_url and model and reports base_url.
  const Case cases[] = {
      {"{}", ": missing field `db_path`"},
      {"db_path: x", ": missing field `embeddings`"},
      {"db_path: x\nembeddings:\n", "embeddings: missing field `base_url`"},
      {"db_path: x\nembeddings: ~\n", "embeddings: invalid type: unit value, expected struct EmbeddingsConfig"},
      {"[x]", ": invalid type: sequence, expected struct VectorDbConfig"},
      {"{db_path: x, embeddings: {base_url: u, dimensions: 3}}", "embeddings: missing field `model`"},
      {"{db_path: x, embeddings: {dimensions: 3}}", "embeddings: missing field `base_url`"},
      {"{db_path: x, embeddings: {base_url: u, model: m, dimensions: -1}}",
       "embeddings.dimensions: invalid value: integer `-1`, expected u64"},
      {"{db_path: x, embeddings: {base_url: u, model: m, dimensions: 3, size: 1}}",
       "embeddings.size: unknown field `size`, expected one of `base_url`, `api_key`, `model`, `dimensions`"},
      {"{db_path: x, path: y}", "path: unknown field `path`, expected `db_path` or `embeddings`"},
      {"{db_path: x, db_path: y}", ": duplicate field `db_path`"},
      // Values are the loading step's business.
      {"{db_path: '', embeddings: {base_url: ' ', model: '', dimensions: 0}}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(problem(c.text), c.want);
  }
}

TEST(ConfigVectorSettings, ReadsEveryKey) {
  // The texts must come through untouched: `~` in the path is not expanded, and base_url keeps its
  // closing slash, unlike the one of a provider entry.
  const auto r = read_document<VectorDbConfig>(R"(
db_path: ~/docs/index.db
embeddings:
  base_url: http://127.0.0.1:8080/v1/
  api_key: sk-x
  model: nomic-embed
  dimensions: 768
)");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->db_path, "~/docs/index.db");
  EXPECT_EQ(r->embeddings, (EmbeddingsConfig{"http://127.0.0.1:8080/v1/", "sk-x", "nomic-embed", 768}));
  // A null api_key reads the same as one left out.
  const auto no_key =
      read_document<VectorDbConfig>("{db_path: a, embeddings: {base_url: u, model: m, dimensions: 1, api_key: ~}}");
  ASSERT_TRUE(no_key);
  EXPECT_EQ(no_key->embeddings.api_key, std::nullopt);
}

}  // namespace
}  // namespace corvane::config
