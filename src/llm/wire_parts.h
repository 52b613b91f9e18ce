// Pieces of wire formats that several provider clients share (internal to
// llm/): image data URLs, request headers, and the sending of a request
// and reading of its answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "llm/completion.h"
#include "llm/http_transport.h"
#include "llm/message.h"
#include "llm/provider_http.h"
#include "runtime/awaitable.h"

namespace corvane::llm::detail {

// "data:{media_type};base64,{data}".
[[nodiscard]] std::string data_url(const Image& image);

// The headers of a JSON request with `api_key` as a bearer token; an empty
// key is sent too, as "Bearer " alone.
[[nodiscard]] std::vector<HttpHeader> bearer_json_headers(const std::string& api_key);

// Posts `body` (JSON text) to base_url + path and reads a successful
// answer's body with `parse`; the errors are those of endpoint() and
// post_json().
using ResponseParser = std::expected<CompletionResponse, CompletionError> (*)(std::string);
runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> post_completion(
    HttpTransport& transport, std::string_view base_url, std::string_view path, std::vector<HttpHeader> headers,
    RequestBody body, ResponseParser parse);

// The images of a tool result, in order.
[[nodiscard]] std::vector<Image> tool_result_images(const ToolResult& result);

}  // namespace corvane::llm::detail
