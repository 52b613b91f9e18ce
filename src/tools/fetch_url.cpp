/*
 * Sends one GET or POST and writes the answer out as text: the status, the final URL if it
 * differs, the content type if there is one, then the body. The rules on method, body and URL are
 * checked before anything is sent. An HTTP error status is not a tool error here: a 404 comes back
 * with its body like any other answer.
 */
#include "tools/fetch_url.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include "content/charset.h"
#include "llm/tool_definition.h"
#include "tools/tool_args.h"
#include "tools/web_fetch.h"

namespace corvane::tools {
namespace {

// The members the model may give.
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("url", &FetchUrlArgs::url),
                                          util::json::optional_field("method", &FetchUrlArgs::method),
                                          util::json::optional_field("body", &FetchUrlArgs::body),
                                          util::json::optional_field("content_type", &FetchUrlArgs::content_type));

}  // namespace

// With POST off, the model is not told of method, body or content_type. The argument parser still
// accepts them, so run() has to check again.
llm::ToolDefinition FetchUrlTool::definition() const {
  llm::Json properties = {
      {"url", {{"type", "string"}, {"description", "The http or https URL."}}},
  };
  std::string description;
  if (allow_post_) {
    description =
        "Send an HTTP GET or POST request to a URL and get back the status, the content type and the body as text "
        "(for web pages, fetch_page gives readable text instead).";
    properties["method"] = {{"type", "string"}, {"enum", {"GET", "POST"}}, {"description", "GET (default) or POST."}};
    properties["body"] = {{"type", "string"}, {"description", "The request body, for POST."}};
    properties["content_type"] = {{"type", "string"},
                                  {"description", "The body's media type (default application/json)."}};
  } else {
    description =
        "Send an HTTP GET request to a URL and get back the status, the content type and the body as text (for web "
        "pages, fetch_page gives readable text instead).";
  }
  // The shift turns bytes into whole KiB, rounding down: the default cap of 102,400 bytes reads as
  // 100.
  description += fmt::format(" Bodies longer than {} KiB are cut.", limits_.max_body_bytes >> 10);
  return {name(), std::move(description),
          llm::Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"url"}}}};
}

boost::asio::awaitable<ToolResult> FetchUrlTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run(std::move(*args));
}

boost::asio::awaitable<ToolResult> FetchUrlTool::run(FetchUrlArgs args) const {
  std::string method = args.method.value_or("GET");
  // Upper-cases ASCII letters only, whatever the locale, so "post" is accepted as POST.
  for (char& c : method) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (method != "GET" && method != "POST") co_return tool_error("method must be GET or POST");
  if (method == "POST" && !allow_post_) {
    co_return tool_error("POST is disabled; set `fetch_url.allow_post: true` in config.yaml");
  }
  // Tests whether a body was given, not whether it has content: an empty string with GET is
  // refused too.
  if (method == "GET" && args.body) co_return tool_error("a body is sent only with method POST");
  if (auto ok = check_web_url(args.url); !ok) co_return std::unexpected(std::move(ok).error());

  net::Request request = net::Request::make(method, args.url);
  request.header("user-agent", web_user_agent()).timeout(limits_.time_limit);
  if (method == "POST") {
    // A POST without a body sends an empty one, still with a content type.
    request.with_body(args.body.value_or(""));
    request.header("content-type", args.content_type.value_or("application/json"));
  }
  auto fetched = co_await fetch_capped(client_, std::move(request), limits_.max_body_bytes);
  if (!fetched) co_return std::unexpected(std::move(fetched).error());

  std::string out = fmt::format("HTTP {}", fetched->status);
  // Compared as text with the URL that was asked for, so the line appears when a redirect led
  // elsewhere.
  if (fetched->url != args.url) out += fmt::format("\nURL: {}", fetched->url);
  if (!fetched->content_type.empty()) out += fmt::format("\nContent-Type: {}", fetched->content_type);
  out += "\n\n";
  // The size as far as it is known: a cut body was not read to its end.
  std::string size = fmt::format("{} bytes", fetched->body.size());
  // A cut body takes its full size from Content-Length if the server sent one. With 250,000
  // announced the size reads "250000 bytes"; without it, "more than 102400 bytes" when that many
  // were read.
  if (fetched->cut) {
    size = fetched->content_length ? fmt::format("{} bytes", *fetched->content_length)
                                   : fmt::format("more than {} bytes", fetched->body.size());
  }
  // Returns before any charset conversion, with a line such as "[binary body of 5120 bytes
  // (image/png), not shown]".
  if (!is_textual(fetched->content_type, fetched->body)) {
    const std::string type =
        fetched->content_type.empty() ? std::string("no type given") : essence(fetched->content_type);
    out += fmt::format("[binary body of {} ({}), not shown]", size, type);
    co_return out;
  }
  out += content::to_utf8(fetched->body, content::detect_charset(fetched->content_type, fetched->body, false));
  // Gives the download cap, not the length of the text above, which the conversion to UTF-8 may
  // have changed.
  if (fetched->cut) out += fmt::format("\n\n[cut: showing the first {} bytes of {}]", limits_.max_body_bytes, size);
  co_return out;
}

}  // namespace corvane::tools
