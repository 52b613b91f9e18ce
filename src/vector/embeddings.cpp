/*
 * Turns a batch of texts into float vectors with one HTTP POST and a checked JSON reply. The field
 * tables and codecs at the top describe both bodies: embed() writes the request with them and
 * parse_embedding_response() reads the reply. create() fixes the endpoint, model, key and vector
 * length, and embed() only reads them, so calls do not change the client's own fields. A failure
 * at any stage ends the call with an EmbeddingsError, so a caller gets the whole batch or none of
 * it.
 */
#include "vector/embeddings.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "config/settings/remote_endpoint.h"
#include "log/log.h"
#include "net/http_url.h"
#include "util/json/field_table.h"
#include "util/text.h"

namespace corvane::vector {
namespace {

constexpr std::string_view kLogTarget = "corvane::vector::embeddings";

struct EmbeddingRequest {
  std::string model{};
  std::vector<std::string> input{};
};

// The reply's other members, such as index, have no field here, so the vectors keep the order in
// which the reply lists them.
struct EmbeddingData {
  std::vector<float> embedding{};
};

struct EmbeddingResponse {
  std::vector<EmbeddingData> data{};
};

// Numbers are read as doubles and narrowed to float, so digits beyond float precision are lost. An
// element that is not a number, even "1" in quotes, fails the read.
struct FloatsCodec {
  static util::json::Result<std::vector<float>> read(util::json::Reader& r) {
    return util::json::read_vector(r, [](util::json::Reader& element) -> util::json::Result<float> {
      return static_cast<float>(TRY(util::json::read_f64(element)));
    });
  }
  static void write(util::json::Out& out, const std::vector<float>& values) {
    out.begin_array();
    for (float v : values) out.number(static_cast<double>(v));
    out.end_array();
  }
};

// The table's order is the order in the written body: model, then input.
constexpr auto kRequestFields =
    util::json::fields("struct EmbeddingRequest", util::json::field("model", &EmbeddingRequest::model),
                       util::json::field("input", &EmbeddingRequest::input));

constexpr auto kDataFields = util::json::fields(
    "struct EmbeddingData", util::json::field("embedding", &EmbeddingData::embedding).with(FloatsCodec{}));

struct DataCodec {
  static util::json::Result<EmbeddingData> read(util::json::Reader& r) {
    return util::json::read_record(r, kDataFields);
  }
  static void write(util::json::Out& out, const EmbeddingData& value) {
    util::json::write_record(out, value, kDataFields);
  }
};

struct DataListCodec {
  static util::json::Result<std::vector<EmbeddingData>> read(util::json::Reader& r) {
    return util::json::read_vector(r, &DataCodec::read);
  }
  static void write(util::json::Out& out, const std::vector<EmbeddingData>& values) {
    out.begin_array();
    for (const auto& v : values) DataCodec::write(out, v);
    out.end_array();
  }
};

constexpr auto kResponseFields = util::json::fields(
    "struct EmbeddingResponse", util::json::field("data", &EmbeddingResponse::data).with(DataListCodec{}));

std::string trim_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The key in the clear to a host that is not this machine.
bool key_exposed(std::string_view endpoint) {
  // An endpoint that does not parse counts as not exposed, so create() logs nothing for it.
  const auto url = net::HttpUrl::parse(endpoint);
  return url && url->scheme() == "http" && !config::is_loopback(url->host());
}

EmbeddingsError http_error(net::Error error) {
  EmbeddingsError e{.kind = EmbeddingsError::Kind::Http};
  e.http = std::move(error);
  return e;
}

}  // namespace

std::expected<std::vector<std::vector<float>>, std::string> parse_embedding_response(std::string_view body) {
  auto reply =
      util::json::read_text(body, [](util::json::Reader& r) { return util::json::read_record(r, kResponseFields); });
  if (!reply) return std::unexpected(reply.error().to_string());
  std::vector<std::vector<float>> vectors;
  vectors.reserve(reply->data.size());
  for (EmbeddingData& d : reply->data) vectors.push_back(std::move(d.embedding));
  return vectors;
}

EmbeddingsClient::EmbeddingsClient(std::string endpoint, std::string model, std::optional<std::string> api_key,
                                   net::HttpClient http, std::size_t dimensions)
    : endpoint_(std::move(endpoint)), model_(std::move(model)), api_key_(std::move(api_key)), http_(std::move(http)),
      dimensions_(dimensions) {}

EmbeddingsClient EmbeddingsClient::create(const config::EmbeddingsConfig& config, net::HttpClient http) {
  std::string endpoint = trim_trailing_slashes(config.base_url) + "/embeddings";
  // Done while endpoint still holds its text, as the return below moves it away. The log line
  // names the endpoint, not the key.
  if (config.api_key && key_exposed(endpoint)) {
    log::warn(kLogTarget,
              "the embeddings API key for {} is sent over plain http to a host that is not this machine; use https",
              endpoint);
  }
  return EmbeddingsClient(std::move(endpoint), config.model, config.api_key, std::move(http),
                          static_cast<std::size_t>(config.dimensions));
}

runtime::Awaitable<std::expected<std::vector<std::vector<float>>, EmbeddingsError>> EmbeddingsClient::embed(
    std::vector<std::string> texts) const {
  using Result = std::expected<std::vector<std::vector<float>>, EmbeddingsError>;
  if (texts.empty()) co_return Result();
  // Taken before texts is moved into the body, because the reply's count is checked against it at
  // the end.
  const std::size_t want = texts.size();
  const EmbeddingRequest body{.model = model_, .input = std::move(texts)};
  std::string text;
  {
    // The writer works on text, so its scope ends before text is moved into the request.
    util::json::Out out(text, util::json::Layout::Compact);
    util::json::write_record(out, body, kRequestFields);
  }
  auto request = net::Request::post(endpoint_, std::move(text))
                     .header("content-type", "application/json")
                     .timeout(kTimeLimit)
                     .max_body(kMaxReplyBytes);
  // A key that is set but empty still sends the header; only an absent key leaves it out.
  if (api_key_) request.sensitive_header("authorization", "Bearer " + *api_key_);

  auto stream = co_await http_.stream(std::move(request));
  if (!stream) co_return std::unexpected(http_error(std::move(stream).error()));
  if (stream->status() < 200 || stream->status() > 299) {
    // Enough of the body to show, not all of it: an error page can be large.
    std::string shown;
    // Reads on until more than the limit is held, so a body of exactly 2048 bytes can be told from
    // a longer one that has to be cut.
    while (shown.size() <= kMaxErrorBodyBytes) {
      auto piece = co_await stream->next_chunk();
      if (!piece) {
        shown.clear();  // a body that breaks off is not shown at all
        break;
      }
      // A piece that arrived without an error but holds nothing marks the end of the body.
      if (!*piece) break;
      shown += **piece;
    }
    co_return std::unexpected(EmbeddingsError{.kind = EmbeddingsError::Kind::Status,
                                              .status = static_cast<std::uint16_t>(stream->status()),
                                              .body = util::truncate_with_suffix(shown, kMaxErrorBodyBytes, "…")});
  }
  auto all = co_await stream->read_all();
  if (!all) co_return std::unexpected(http_error(std::move(all).error()));
  auto vectors = parse_embedding_response(*all);
  if (!vectors) {
    co_return std::unexpected(
        http_error(net::Error{net::Error::Code::Decode, "error decoding response body: " + vectors.error(), ""}));
  }
  // Checked before the lengths: two good vectors for three inputs could not be matched to their
  // texts.
  if (vectors->size() != want) {
    co_return std::unexpected(
        EmbeddingsError{.kind = EmbeddingsError::Kind::CountMismatch, .want = want, .got = vectors->size()});
  }
  // Every vector, not only the first: one short vector would otherwise
  // fail the whole batch later, inside the database.
  for (const auto& v : *vectors) {
    if (v.size() != dimensions_) {
      co_return std::unexpected(
          EmbeddingsError{.kind = EmbeddingsError::Kind::DimMismatch, .want = dimensions_, .got = v.size()});
    }
  }
  // Moves the inner list out, since vectors carries a string as its error type and cannot be
  // returned as it is.
  co_return std::move(*vectors);
}

}  // namespace corvane::vector
