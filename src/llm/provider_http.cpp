#include "llm/provider_http.h"

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "util/json_writer.h"

namespace corvane::llm::detail {

std::expected<std::string, CompletionError> endpoint(std::string_view base_url, std::string_view path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  const bool http = base_url.starts_with("http://") || base_url.starts_with("https://");
  const std::size_t scheme_end = base_url.find("://");
  if (!http || base_url.size() <= scheme_end + 3) {
    return std::unexpected(
        CompletionError::bad_url("`" + std::string(base_url) + "` is not an http:// or https:// address"));
  }
  return std::string(base_url) + std::string(path);
}

boost::asio::awaitable<std::expected<Json, CompletionError>> post_json(HttpTransport& transport, std::string url,
                                                                       std::vector<HttpHeader> headers,
                                                                       std::string body) {
  HttpRequest request{"POST", std::move(url), std::move(headers), std::move(body)};
  auto response = co_await transport.send(std::move(request));
  if (!response) co_return std::unexpected(CompletionError::from_http(std::move(response).error()));
  if (!response->success()) {
    HttpError error = response->body.empty() ? HttpError::status_only(response->status)
                                             : HttpError::status_with_message(response->status,
                                                                              std::move(response->body));
    co_return std::unexpected(CompletionError::from_http(std::move(error)));
  }
  Json doc = Json::parse(response->body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    co_return std::unexpected(CompletionError::unreadable("the response body is not JSON"));
  }
  co_return doc;
}

void merge_params(Json& body, const std::optional<Json>& extra) {
  if (!extra || !extra->is_object()) return;
  for (const auto& [key, value] : extra->items()) body[key] = value;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

const Json* array_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

const Json* object_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_object() ? value : nullptr;
}

std::uint64_t count_member(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() > 0) return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return 0;
}

std::optional<std::string> error_message(const Json& body) {
  const Json* error = member(body, "error");
  if (error == nullptr || error->is_null()) return std::nullopt;
  if (error->is_string()) return error->get<std::string>();
  if (const std::string* message = string_member(*error, "message")) return *message;
  return util::json::write_compact(*error);
}

}  // namespace corvane::llm::detail
