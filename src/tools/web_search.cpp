/*
 * Turns a query into one GET to the configured SearXNG endpoint and its JSON answer into plain
 * lines. call checks the arguments against the field table and hands them to run, which builds the
 * URL, fetches through fetch_capped, and accepts only a complete answer with a results array.
 * Direct answers are written first, then the numbered results. Titles, snippets and answers pass
 * through one_line, because line breaks carry the layout of the output.
 */
#include "tools/web_search.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "llm/tool_definition.h"
#include "net/form.h"
#include "net/http_url.h"
#include "tools/tool_args.h"
#include "tools/web_fetch.h"
#include "util/json/tree_parse.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::tools {
namespace {

// The members the model may give.
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("query", &SearchArgs::query),
                                          util::json::optional_field("num_results", &SearchArgs::num_results));

// The most direct answers shown; blank ones do not count towards it.
constexpr std::size_t kMaxAnswers = 3;

// Folds each run of blanks into one space and drops those at the ends. A blank only sets `space`,
// and the space is written when the next other character arrives, so trailing blanks never get
// out. "  First\nhit " becomes "First hit".
std::string one_line(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Gives nullptr for a missing member and for one of another type, so a null title reads like no
// title. The pointer leads into `object` and holds only while that lives unchanged.
const std::string* string_member(const llm::Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The text is appended right after the status number, hence the leading space. A status without a
// hint, such as 500, adds nothing.
std::string status_hint(int status) {
  if (status == 403) return " — the instance must allow the JSON format (search.formats: [html, json] in its settings)";
  if (status == 401) return " — check general.search.bearer_token";
  if (status == 429) return " — the instance is limiting requests; try again later";
  if (status == 404) return " — check general.search.base_url";
  return {};
}

// "bing (timeout), brave (Suspended: too many requests)"
std::string unresponsive_engines(const llm::Json& doc) {
  std::string out;
  auto it = doc.find("unresponsive_engines");
  if (it == doc.end() || !it->is_array()) return out;
  for (const llm::Json& entry : *it) {
    // An entry looks like ["bing", "timeout"]. One that does not start with a string is skipped,
    // while a missing reason only drops the parentheses.
    if (!entry.is_array() || entry.empty() || !entry[0].is_string()) continue;
    if (!out.empty()) out += ", ";
    out += entry[0].get<std::string>();
    if (entry.size() > 1 && entry[1].is_string()) out += fmt::format(" ({})", entry[1].get<std::string>());
  }
  return out;
}

}  // namespace

llm::ToolDefinition SearchTool::definition() const {
  // The schema's `maximum` only advises the model. A larger num_results can still arrive, and run
  // works out the limit itself.
  return {
      name(),
      fmt::format("Search the web. Gives up to {} results with title, address and a snippet; read a result with "
                  "fetch_page. Use it for current information and for documentation you do not know.",
                  config::kMaxSearchResults),
      llm::Json{
          {"type", "object"},
          {"properties",
           {{"query", {{"type", "string"}, {"description", "What to search for."}}},
            {"num_results",
             {{"type", "integer"},
              {"minimum", 0},
              {"maximum", config::kMaxSearchResults},
              {"description", fmt::format("How many results to give (default {}).", settings_.max_results)}}}}},
          {"required", {"query"}},
      },
  };
}

boost::asio::awaitable<ToolResult> SearchTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run(std::move(*args));
}

// `args` is taken by value, so it lives in the coroutine's own frame while the fetch is suspended.
boost::asio::awaitable<ToolResult> SearchTool::run(SearchArgs args) const {
  const std::string query = one_line(args.query);
  if (query.empty()) co_return tool_error("query must not be empty");
  const std::string endpoint = config::search_endpoint(settings_);
  const auto parsed = net::HttpUrl::parse(endpoint);
  if (!parsed) co_return tool_error(fmt::format("general.search.base_url gives no URL: {}", endpoint));
  // The search after any query the endpoint has of its own.
  const std::pair<std::string, std::string> params[] = {{"q", query}, {"format", "json"}};
  // Resolving a reference that starts with "?" replaces the whole query, so the endpoint's own is
  // put back in front. An endpoint ending in "/search?lang=en" and the query "cats" give
  // "?lang=en&q=cats&format=json".
  const std::string own = parsed->query().empty() ? std::string() : parsed->query() + "&";
  const auto url = parsed->resolve("?" + own + net::form_encode(params));
  if (!url) co_return tool_error(fmt::format("general.search.base_url gives no URL: {}", endpoint));

  net::Request request = net::Request::get(url->serialize());
  request.header("accept", "application/json").header("user-agent", web_user_agent());
  if (settings_.bearer_token) request.sensitive_header("authorization", "Bearer " + *settings_.bearer_token);
  // 0 sets no limit of its own; the tool's time budget still bounds the call.
  if (settings_.timeout_seconds > 0) request.timeout(std::chrono::seconds(settings_.timeout_seconds));

  auto fetched = co_await fetch_capped(client_, std::move(request), kSearchMaxAnswerBytes);
  if (!fetched) co_return std::unexpected(std::move(fetched).error());
  // Judged before the size and the body, so an error page gets its hint whatever it holds.
  if (fetched->status != 200) {
    co_return tool_error(
        fmt::format("SearXNG at {} answered HTTP {}{}", endpoint, fetched->status, status_hint(fetched->status)));
  }
  // JSON cut at the cap would fail to parse, and the message further down would then blame the
  // wrong thing.
  if (fetched->cut) {
    co_return tool_error(fmt::format("SearXNG's answer is larger than {} bytes", kSearchMaxAnswerBytes));
  }
  const llm::Json doc = util::json::parse_ordered_tree(util::decode_lossy(fetched->body));
  // The order of the tests matters: `doc` is const, and operator[] on a const JSON object must not
  // be given a key it lacks.
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("results") || !doc["results"].is_array()) {
    co_return tool_error(fmt::format("SearXNG at {} did not answer with its JSON results", endpoint));
  }

  std::string out;
  // The break goes before each line but the first, so the result does not end in a newline.
  const auto add_line = [&out](std::string line) {
    if (!out.empty()) out += '\n';
    out += line;
  };
  if (auto answers = doc.find("answers"); answers != doc.end() && answers->is_array()) {
    std::size_t shown = 0;
    for (const llm::Json& answer : *answers) {
      if (shown == kMaxAnswers) break;
      const std::string* text = answer.is_string()   ? answer.get_ptr<const std::string*>()
                                : answer.is_object() ? string_member(answer, "answer")
                                                     : nullptr;
      if (text == nullptr || one_line(*text).empty()) continue;
      add_line("Answer: " + one_line(*text));
      ++shown;
    }
  }

  // Worked out after the answers are written, so asking for 0 results still gives the direct
  // answers, followed by the note.
  const std::uint32_t limit = config::result_limit(settings_, args.num_results);
  if (limit == 0) {
    add_line("No results kept: the number of results asked for is 0");
    co_return out;
  }
  std::uint32_t number = 0;
  for (const llm::Json& result : doc["results"]) {
    // `number` counts the results listed, not the entries read. With a limit of 2 and no address
    // in the second entry, the first and third are listed as 1 and 2.
    if (number == limit) break;
    if (!result.is_object()) continue;
    const std::string* link = string_member(result, "url");
    if (link == nullptr || link->empty()) continue;
    const std::string* title = string_member(result, "title");
    const std::string* content = string_member(result, "content");
    ++number;
    // Without a usable title the address stands in for it and so appears twice.
    add_line(fmt::format("{}. {}", number, title && !one_line(*title).empty() ? one_line(*title) : *link));
    add_line("   " + *link);
    if (content != nullptr) {
      const std::string snippet = one_line(*content);
      if (!snippet.empty()) add_line("   " + util::truncate_with_suffix(snippet, kSearchMaxSnippetBytes, "…"));
    }
  }
  // Also reached when there were entries but none had an address. Direct answers, if any, already
  // stand above this line.
  if (number == 0) {
    std::string none = fmt::format("No results for \"{}\"", query);
    if (const std::string engines = unresponsive_engines(doc); !engines.empty()) {
      none += fmt::format(" (engines that did not answer: {})", engines);
    }
    add_line(std::move(none));
  }
  co_return out;
}

}  // namespace corvane::tools
