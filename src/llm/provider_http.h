// What the provider clients share (internal to llm/): the endpoint address
// of an operation, posting a JSON body through the transport, and reading
// members of a parsed response without exceptions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/completion.h"
#include "llm/http_transport.h"
#include "llm/message.h"
#include "runtime/awaitable.h"

namespace corvane::llm::detail {

// base_url without its trailing "/" characters, then `path`; an address
// that is not http(s) is a BadUrl error.
[[nodiscard]] std::expected<std::string, CompletionError> endpoint(std::string_view base_url, std::string_view path);

// Posts `body` as JSON. A 2xx answer is parsed (Unreadable when it is not
// JSON); any other status is an HttpError with the status and body text.
runtime::Awaitable<std::expected<Json, CompletionError>> post_json(HttpTransport& transport, std::string url,
                                                                       std::vector<HttpHeader> headers,
                                                                       std::string body);

// Adds the members of `extra` (an object; anything else is ignored) to
// `body`, replacing members of the same name.
void merge_params(Json& body, const std::optional<Json>& extra);

// Member lookups that never throw: null when absent or of another type.
[[nodiscard]] const Json* member(const Json& object, std::string_view key);
[[nodiscard]] const std::string* string_member(const Json& object, std::string_view key);
[[nodiscard]] const Json* array_member(const Json& object, std::string_view key);
[[nodiscard]] const Json* object_member(const Json& object, std::string_view key);
// A non-negative integer member, or 0.
[[nodiscard]] std::uint64_t count_member(const Json& object, std::string_view key);

// The message of an {"error": {"message": …}} or {"error": "…"} body, when
// the body is one.
[[nodiscard]] std::optional<std::string> error_message(const Json& body);

}  // namespace corvane::llm::detail
