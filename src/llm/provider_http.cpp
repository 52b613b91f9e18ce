/*
 * Builds an operation's address and posts a JSON body to it, folding each kind of failure into a
 * CompletionError so that a provider client has one error type to handle.
 */
#include "llm/provider_http.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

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

// `transport` is held by reference and must outlive the await; the other arguments live in the
// coroutine.
boost::asio::awaitable<std::expected<std::string, CompletionError>> post_json(HttpTransport& transport, std::string url,
                                                                              std::vector<HttpHeader> headers,
                                                                              RequestBody body) {
  HttpRequest request{"POST", std::move(url), std::move(headers), std::move(body.text), std::move(body.gathered)};
  auto response = co_await transport.send(std::move(request));
  if (!response) co_return std::unexpected(CompletionError::from_http(std::move(response).error()));
  if (!response->success()) {
    // The status is kept with or without a body, since is_transient_prompt_error decides by it.
    HttpError error = response->body.empty()
                          ? HttpError::status_only(response->status)
                          : HttpError::status_with_message(response->status, std::move(response->body));
    co_return std::unexpected(CompletionError::from_http(std::move(error)));
  }
  co_return std::move(response->body);
}

}  // namespace corvane::llm::detail
