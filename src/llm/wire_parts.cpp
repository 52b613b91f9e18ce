#include "llm/wire_parts.h"

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "llm/provider_http.h"
#include "util/json_writer.h"

namespace corvane::llm::detail {

std::string data_url(const Image& image) { return "data:" + image.media_type + ";base64," + image.data; }

Json arguments_from_text(const Json* arguments) {
  if (arguments == nullptr || arguments->is_null()) return Json::object();
  if (!arguments->is_string()) return *arguments;
  const auto& text = arguments->get_ref<const std::string&>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return Json::object();
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  return parsed.is_discarded() ? Json(text) : parsed;
}

std::vector<HttpHeader> bearer_json_headers(const std::string& api_key) {
  std::vector<HttpHeader> headers{{"content-type", "application/json", false}};
  if (!api_key.empty()) headers.push_back({"authorization", "Bearer " + api_key, true});
  return headers;
}

boost::asio::awaitable<std::expected<CompletionResponse, CompletionError>> post_completion(
    HttpTransport& transport, std::string_view base_url, std::string_view path, std::vector<HttpHeader> headers,
    const Json& body, ResponseParser parse) {
  auto url = endpoint(base_url, path);
  if (!url) co_return std::unexpected(std::move(url).error());
  auto doc = co_await post_json(transport, std::move(*url), std::move(headers), util::json::write_compact(body));
  if (!doc) co_return std::unexpected(std::move(doc).error());
  co_return parse(std::move(*doc));
}

std::vector<Image> tool_result_images(const ToolResult& result) {
  std::vector<Image> out;
  for (const auto& part : result.content) {
    if (const auto* image = std::get_if<Image>(&part)) out.push_back(*image);
  }
  return out;
}

}  // namespace corvane::llm::detail
