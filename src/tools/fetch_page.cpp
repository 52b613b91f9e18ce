/*
 * Fetches a URL and turns the answer into text for the model. The URL is checked, the body is
 * downloaded up to a cap, and the media type then picks the path: HTML becomes Markdown on the
 * blocking pool, other text is only converted to UTF-8, and the rest is refused with an error.
 * Both text paths end in cut_page, which bounds the length and notes what was left out.
 */
#include "tools/fetch_page.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include "content/charset.h"
#include "content/html_markdown.h"
#include "content/text_lines.h"
#include "llm/tool_definition.h"
#include "tools/blocking_call.h"
#include "tools/tool_args.h"
#include "tools/web_fetch.h"
#include "util/text.h"

namespace corvane::tools {
namespace {

// The members the model may give.
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("url", &FetchPageArgs::url));

// Compares exactly, so `type` has to come without parameters; run() passes the essence() of the
// header.
bool is_html(std::string_view type) { return type == "text/html" || type == "application/xhtml+xml"; }

// A body without a media type is taken as HTML when it looks like it.
bool looks_like_html(std::string_view body) {
  // Lower-casing lets "<!DOCTYPE html>" match. Only the first 512 bytes are searched, and substr
  // accepts a shorter body.
  const std::string head = content::ascii_lower(body.substr(0, 512));
  return head.find("<!doctype html") != std::string::npos || head.find("<html") != std::string::npos;
}

// Adds at most one note, and the text limit goes before the download cut. The title and URL lines
// count towards the limit, but the note comes on top of it, so the result can be slightly longer
// than kPageMaxTextBytes.
std::string cut_page(std::string text, bool download_cut, std::size_t download_limit) {
  if (text.size() > kPageMaxTextBytes) {
    const std::size_t total = text.size();
    // The cut backs up to a whole character, so the note prints the size really kept, which can be
    // a little under the limit.
    text = std::string(util::truncate_to_char_boundary(text, kPageMaxTextBytes));
    text += fmt::format("\n\n[cut: showing the first {} bytes of {} bytes of page text]", text.size(), total);
  } else if (download_cut) {
    text += fmt::format("\n\n[cut: the page is longer than {} bytes; only its start was read]", download_limit);
  }
  return text;
}

ToolResult html_page(const FetchedBody& page, std::size_t download_limit) {
  const std::string utf8 = content::to_utf8(page.body, content::detect_charset(page.content_type, page.body, true));
  // page.url is the address after redirects, so relative links resolve against the page that
  // answered.
  const content::PageMarkdown md = content::html_to_markdown(utf8, page.url);
  std::string out;
  // The title is left out when the Markdown already starts with it as a heading.
  if (!md.title.empty() && !md.markdown.starts_with("# " + md.title)) out += fmt::format("# {}\n", md.title);
  out += fmt::format("URL: {}\n\n", page.url);
  out +=
      md.markdown.empty() ? std::string("(the page has no readable text — it may be built by scripts)") : md.markdown;
  return cut_page(std::move(out), page.cut, download_limit);
}

// Hostile markup costs CPU, not the event loop's time. The job is made in a
// plain function: made inside FetchPageTool::run, g++ 12 falsely reports a
// mismatched delete of the coroutine frame.
boost::asio::awaitable<ToolResult> html_page_on_pool(FetchedBody page, std::size_t download_limit) {
  // The job owns the page, so nothing on the pool refers to the caller's frame.
  return run_blocking([page = std::move(page), download_limit] { return html_page(page, download_limit); });
}

}  // namespace

llm::ToolDefinition FetchPageTool::definition() const {
  return {
      name(),
      "Fetch a web page and get its readable main text as Markdown, with links kept and menus, scripts and "
      "styles left out. Use it to read documentation, articles and search results; use fetch_url for APIs and "
      "raw files.",
      llm::Json{
          {"type", "object"},
          {"properties", {{"url", {{"type", "string"}, {"description", "The http or https URL of the page."}}}}},
          {"required", {"url"}},
      },
  };
}

boost::asio::awaitable<ToolResult> FetchPageTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run(std::move(*args));
}

boost::asio::awaitable<ToolResult> FetchPageTool::run(FetchPageArgs args) const {
  if (auto ok = check_web_url(args.url); !ok) co_return std::unexpected(std::move(ok).error());
  net::Request request = net::Request::get(args.url);
  request.header("user-agent", web_user_agent())
      .header("accept", "text/html,application/xhtml+xml;q=0.9,text/plain;q=0.8,*/*;q=0.5")
      .timeout(limits_.time_limit);
  auto fetched = co_await fetch_capped(client_, std::move(request), limits_.max_body_bytes);
  if (!fetched) co_return std::unexpected(std::move(fetched).error());
  // The body of an error status is dropped; the model sees only the final URL and the status.
  if (fetched->status < 200 || fetched->status > 299) {
    co_return tool_error(fmt::format("{} answered HTTP {}", fetched->url, fetched->status));
  }

  const std::string type = essence(fetched->content_type);
  // The body is looked at only when no type was sent: text/plain that contains "<html" stays plain
  // text.
  const bool html = is_html(type) || (type.empty() && looks_like_html(fetched->body));
  if (!html) {
    if (!is_textual(fetched->content_type, fetched->body)) {
      std::string hint = type == "application/pdf" ? " — download it with the shell and read it with pdf_read"
                                                   : " — fetch_page reads web pages";
      co_return tool_error(
          fmt::format("{} is {}, not a web page{}", fetched->url, type.empty() ? "binary data" : type, hint));
    }
    // The last argument is false because this is not HTML; html_page passes true, and there a meta
    // tag can name the charset.
    std::string text =
        content::to_utf8(fetched->body, content::detect_charset(fetched->content_type, fetched->body, false));
    co_return cut_page(fmt::format("URL: {}\n\n{}", fetched->url, text), fetched->cut, limits_.max_body_bytes);
  }

  // Moves the body out, so nothing may use `fetched` after this.
  co_return co_await html_page_on_pool(std::move(*fetched), limits_.max_body_bytes);
}

}  // namespace corvane::tools
