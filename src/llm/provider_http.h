// What the provider clients share (internal to llm/): the endpoint address
// of an operation and posting a JSON body through the transport.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "llm/completion.h"
#include "llm/http_transport.h"
#include "runtime/awaitable.h"

namespace corvane::llm::detail {

// base_url without its trailing "/" characters, then `path`; an address
// that is not http(s) is a BadUrl error.
[[nodiscard]] std::expected<std::string, CompletionError> endpoint(std::string_view base_url, std::string_view path);

// A request's JSON body: its text, or its pieces (HttpRequest::gathered).
// Made from either without naming it.
struct RequestBody {
  RequestBody(std::string body) : text(std::move(body)) {}
  RequestBody(std::shared_ptr<const net::GatheredBody> pieces) : gathered(std::move(pieces)) {}
  std::string text;
  std::shared_ptr<const net::GatheredBody> gathered;
};

// Posts `body` (JSON text). A 2xx answer's body is returned as it came;
// any other status is an HttpError with the status and body text.
runtime::Awaitable<std::expected<std::string, CompletionError>> post_json(HttpTransport& transport, std::string url,
                                                                          std::vector<HttpHeader> headers,
                                                                          RequestBody body);

}  // namespace corvane::llm::detail
