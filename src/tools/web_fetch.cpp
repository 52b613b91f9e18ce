/*
 * Explains why a URL is refused, reads a response body into memory up to a cap, and tells text
 * bodies from binary ones. fetch_capped does not call check_web_url, so checking an address first
 * is up to the caller. is_textual goes by the media type that essence extracts and looks at the
 * body only when that type says nothing.
 */
#include "tools/web_fetch.h"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "content/text_lines.h"
#include "net/http_url.h"
#include "util/utf8.h"
#include "util/version.h"

namespace corvane::tools {

std::string web_user_agent() { return fmt::format("corvane/{}", util::kVersion); }

namespace {

// Whether an http(s) URL names no host: nothing, or only a user or a port,
// between the slashes after its scheme (a view into `url`) and its path.
bool names_no_host(std::string_view url, std::string_view scheme) {
  std::string_view rest = url.substr(static_cast<std::size_t>(scheme.data() - url.data()) + scheme.size() + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return authority.empty() || authority.front() == ':';
}

}  // namespace

std::expected<void, llm::ToolError> check_web_url(std::string_view url) {
  // The client's own parser: what passes here is what it dials.
  if (net::HttpUrl::parse(url)) return {};
  const auto scheme = net::url_scheme(url);
  const std::string lowered = scheme ? content::ascii_lower(*scheme) : std::string();
  if (scheme && lowered != "http" && lowered != "https") {
    return std::unexpected(llm::ToolError{
        fmt::format("only http and https URLs can be fetched, not {}: — read local files with file_read", *scheme)});
  }
  if (scheme && names_no_host(url, *scheme)) {
    return std::unexpected(llm::ToolError{fmt::format("{} has no host", util::decode_lossy(url))});
  }
  return std::unexpected(llm::ToolError{fmt::format(
      "{} is not an absolute URL — give it with its scheme, as in https://example.com/page", util::decode_lossy(url))});
}

boost::asio::awaitable<std::expected<FetchedBody, llm::ToolError>> fetch_capped(const net::HttpClient& client,
                                                                                net::Request request,
                                                                                std::size_t max_bytes) {
  // Copied before `request` is moved away, since a failure halfway through the body still has to
  // name the URL.
  const std::string url = request.url;
  const auto failed = [&url](const net::Error& e) {
    return std::unexpected(llm::ToolError{fmt::format("fetching {} failed: {}", url, e.to_string())});
  };
  auto stream = co_await client.stream(std::move(request));
  if (!stream) co_return failed(stream.error());

  FetchedBody out;
  out.status = stream->status();
  out.url = stream->url();
  if (auto type = stream->headers().get("content-type")) out.content_type = std::string(*type);
  if (auto length = stream->headers().get("content-length")) {
    std::uint64_t n = 0;
    // A value that does not start with a digit, or overflows 64 bits, leaves the length empty
    // instead of failing the fetch.
    if (std::from_chars(length->data(), length->data() + length->size(), n).ec == std::errc{}) out.content_length = n;
  }
  while (true) {
    auto piece = co_await stream->next_chunk();
    if (!piece) co_return failed(piece.error());
    // An optional without a value marks the end of the body.
    if (!*piece) break;
    // The body never grows past `max_bytes`, so this cannot wrap around. With a cap of 10 and 7
    // bytes held, a chunk of 3 fits and `cut` stays false; a chunk of 4 gives its first 3 bytes
    // and sets it.
    const std::size_t room = max_bytes - out.body.size();
    if ((*piece)->size() > room) {
      out.body.append(**piece, 0, room);
      out.cut = true;
      break;  // dropping the stream ends the transfer
    }
    out.body += **piece;
  }
  co_return out;
}

std::string essence(std::string_view content_type) {
  // Without a semicolon find gives npos, and substr then keeps the whole value.
  std::string out(content_type.substr(0, content_type.find(';')));
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  while (!out.empty() && (out.front() == ' ' || out.front() == '\t')) out.erase(0, 1);
  return content::ascii_lower(out);
}

bool is_textual(std::string_view content_type, std::string_view body) {
  const std::string type = essence(content_type);
  // The suffixes take in structured types such as "image/svg+xml", which is text despite its
  // "image/" prefix.
  if (type.starts_with("text/") || type.ends_with("+json") || type.ends_with("+xml")) return true;
  static constexpr std::array<std::string_view, 12> kTextual{
      "application/json",       "application/xml",          "application/javascript",
      "application/ecmascript", "application/x-javascript", "application/yaml",
      "application/x-yaml",     "application/toml",         "application/x-www-form-urlencoded",
      "application/graphql",    "application/sql",          "application/x-sh"};
  for (std::string_view t : kTextual) {
    if (type == t) return true;
  }
  // Any other named type counts as binary without a look at the body. Only an absent type or the
  // generic octet-stream is settled by content.
  if (!type.empty() && type != "application/octet-stream") return false;
  return !content::looks_binary(body);
}

}  // namespace corvane::tools
