/*
 * Builds the data URL and headers that provider clients put into their requests, picks the images
 * out of tool results, and carries a request from URL to parsed answer, handing back the first
 * error met.
 */
#include "llm/wire_parts.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "llm/provider_http.h"

namespace corvane::llm::detail {

std::string data_url(const Image& image) { return "data:" + image.media_type + ";base64," + image.data; }

std::vector<HttpHeader> bearer_json_headers(const std::string& api_key) {
  return {{"content-type", "application/json", false}, {"authorization", "Bearer " + api_key, true}};
}

// The coroutine holds `transport` by reference and the two views uncopied, and its body starts
// only when awaited, so the caller must keep what they refer to alive until it finishes.
boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> post_completion(
    HttpTransport& transport, std::string_view base_url, std::string_view path, std::vector<HttpHeader> headers,
    RequestBody body, ResponseParser parse) {
  auto url = endpoint(base_url, path);
  if (!url) co_return std::unexpected(std::move(url).error());
  auto text = co_await post_json(transport, std::move(*url), std::move(headers), std::move(body));
  if (!text) co_return std::unexpected(std::move(text).error());
  co_return parse(std::move(*text));
}

std::vector<Image> tool_result_images(const ToolResult& result) {
  std::vector<Image> out;
  for (const auto& part : result.content) {
    if (const auto* image = std::get_if<Image>(&part)) out.push_back(*image);
  }
  return out;
}

}  // namespace corvane::llm::detail
