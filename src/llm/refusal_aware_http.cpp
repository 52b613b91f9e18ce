/*
 * Runs the exchange through the inner transport and looks for a refusal in the body before a
 * caller can judge the status.
 */
#include "llm/refusal_aware_http.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "llm/refusal.h"

namespace corvane::llm {

boost::asio::awaitable<std::expected<HttpResponse, HttpError>> RefusalAwareHttp::send(HttpRequest request) {
  auto response = co_await inner_->send(std::move(request));
  // A failed exchange has no body to parse.
  if (!response) co_return response;
  if (auto refusal = Refusal::parse(response->body)) {
    co_return std::unexpected(HttpError::refused(std::move(*refusal)));
  }
  co_return response;
}

}  // namespace corvane::llm
