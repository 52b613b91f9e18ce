// The client of an OpenAI-compatible embeddings endpoint: one POST to
// "{base_url}/embeddings" per call carrying every text, and a reply checked
// (one vector per text, each of the configured length) before any vector
// reaches a database. Immutable once built; any number of tasks may call
// embed() at once.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "config/profiles/vector_db_config.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"
#include "vector/errors.h"

namespace corvane::vector {

class EmbeddingsClient {
 public:
  // The limit of one call, from connecting to the last byte of the reply.
  static constexpr std::chrono::seconds kTimeLimit{120};
  // The most a reply body may hold.
  static constexpr std::size_t kMaxReplyBytes = std::size_t{256} << 20;

  // Sends through `http`. Warns (once per client) when the key would
  // travel over plain http to a host that is not loopback.
  [[nodiscard]] static EmbeddingsClient create(const config::EmbeddingsConfig& config, net::HttpClient http);

  [[nodiscard]] const std::string& endpoint() const { return endpoint_; }

  // One vector per text, in the texts' order. No request for no texts.
  runtime::Awaitable<std::expected<std::vector<std::vector<float>>, EmbeddingsError>> embed(
      std::vector<std::string> texts) const;

 private:
  EmbeddingsClient(std::string endpoint, std::string model, std::optional<std::string> api_key, net::HttpClient http,
                   std::size_t dimensions);

  std::string endpoint_;
  std::string model_;
  std::optional<std::string> api_key_;
  net::HttpClient http_;
  std::size_t dimensions_;
};

// The body of an embeddings reply as vectors, or the reader's message.
[[nodiscard]] std::expected<std::vector<std::vector<float>>, std::string> parse_embedding_response(
    std::string_view body);

}  // namespace corvane::vector
