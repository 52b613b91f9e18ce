// What the web tools share: the URL check, a GET or POST whose body is read
// only up to a cap (the rest is never downloaded), and telling text bodies
// from binary ones. The HTTP client's own rules (redirects, decoding,
// proxies) apply. Coroutines run on the caller's executor; any task.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "llm/tool.h"
#include "net/http_client.h"
#include "runtime/awaitable.h"

namespace corvane::tools {

// How long one request may take, redirects and body included, and how
// much of a body is read.
struct WebLimits {
  std::chrono::milliseconds time_limit{60'000};
  std::size_t max_body_bytes = 100u << 10;
};

// "corvane/{version}", sent as User-Agent by every web tool.
[[nodiscard]] std::string web_user_agent();

// An absolute http or https URL with a host; anything else is refused
// with a text that says so ("only http and https URLs can be fetched").
[[nodiscard]] std::expected<void, llm::ToolError> check_web_url(std::string_view url);

struct FetchedBody {
  int status = 0;
  std::string url;           // after redirects
  std::string content_type;  // as sent; empty when absent
  std::string body;          // at most the cap, decoded from any compression
  bool cut = false;          // more followed and was not read
  std::optional<std::uint64_t> content_length;
};

// Sends `request` and reads the body up to `max_bytes`. A transport
// failure reads "fetching {url} failed: {why}".
[[nodiscard]] runtime::Awaitable<std::expected<FetchedBody, llm::ToolError>> fetch_capped(const net::HttpClient& client,
                                                                                          net::Request request,
                                                                                          std::size_t max_bytes);

// Whether a body is text to show: by its media type when that says (text/*,
// JSON, XML, JavaScript, YAML, forms...), else by having no NUL bytes.
[[nodiscard]] bool is_textual(std::string_view content_type, std::string_view body);

// The media type alone, lower case: "text/html" of "Text/HTML; charset=x".
[[nodiscard]] std::string essence(std::string_view content_type);

}  // namespace corvane::tools
