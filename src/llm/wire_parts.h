// Pieces of wire formats that several provider clients share (internal to
// llm/): image data URLs, tool-call argument text, and the text of
// the sending of a request and reading of its answer.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "llm/completion.h"
#include "llm/http_transport.h"
#include "llm/message.h"
#include "runtime/awaitable.h"

namespace corvane::llm::detail {

// "data:{media_type};base64,{data}".
[[nodiscard]] std::string data_url(const Image& image);

// The arguments of a tool call sent as JSON text: null, absent or blank is
// an empty object; text that is not JSON is kept as a JSON string, so the
// tool can refuse it and the model try again; a JSON value that is not
// text is taken as it is.
[[nodiscard]] Json arguments_from_text(const Json* arguments);

// The headers of a JSON request with `api_key` as a bearer token (none
// when the key is empty).
[[nodiscard]] std::vector<HttpHeader> bearer_json_headers(const std::string& api_key);

// Posts `body` to base_url + path and reads a successful answer with
// `parse`; the errors are those of endpoint() and post_json().
using ResponseParser = std::expected<CompletionResponse, CompletionError> (*)(Json);
runtime::Awaitable<std::expected<CompletionResponse, CompletionError>> post_completion(
    HttpTransport& transport, std::string_view base_url, std::string_view path, std::vector<HttpHeader> headers,
    const Json& body, ResponseParser parse);

// The images of a tool result, in order.
[[nodiscard]] std::vector<Image> tool_result_images(const ToolResult& result);

}  // namespace corvane::llm::detail
