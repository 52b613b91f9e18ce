/*
 * Turns a model's argument text into a tools/call request and the server's JSON result back into
 * one string. McpTool::call checks and parses the arguments, awaits the session, then passes the
 * result through result_text and bound_result. The helpers report failures as bare text, and call
 * adds the tool's name and the "Error: " prefix, so the prefix appears once.
 */
#include "mcp/mcp_tool.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <utility>

#include <fmt/format.h>

#include "llm/tool_definition.h"
#include "util/json/pull_reader.h"
#include "util/json/tree_parse.h"
#include "util/text.h"

namespace corvane::mcp {
namespace {

// The text of one content part, or what kind of content it is when it has
// none to give.
std::expected<std::string, std::string> part_text(const Json& part) {
  if (!part.is_object()) return std::unexpected("a content part that is not an object");
  const auto named = part.find("type");
  // A null type is let through and later counts as missing. Other types that are not strings must
  // stop here, since get<std::string>() throws on them.
  if (named != part.end() && !named->is_null() && !named->is_string()) {
    return std::unexpected("content whose type is not a text");
  }
  const std::string type = named != part.end() && named->is_string() ? named->get<std::string>() : "";
  if (type == "text") {
    const auto text = part.find("text");
    if (text == part.end() || !text->is_string()) return std::unexpected("a text part without text");
    return text->get<std::string>();
  }
  if (type == "resource") {
    const auto resource = part.find("resource");
    if (resource != part.end() && resource->is_object()) {
      // An embedded resource counts as text only if it has a string under "text"; one with just a
      // "blob" falls to the error below.
      if (const auto text = resource->find("text"); text != resource->end() && text->is_string()) {
        return text->get<std::string>();
      }
    }
    return std::unexpected("binary resource content");
  }
  if (type.empty()) return std::unexpected("content without a type");
  return std::unexpected("\"" + type + "\" content");
}

llm::ToolError tool_error(std::string text) { return llm::ToolError{"Error: " + std::move(text)}; }

}  // namespace

std::expected<ResultText, std::string> result_text(const Json& result) {
  if (!result.is_object()) return std::unexpected("the result is not an object");
  ResultText out;
  if (const auto flag = result.find("isError"); flag != result.end() && !flag->is_null()) {
    if (!flag->is_boolean()) return std::unexpected("isError is not true or false");
    out.is_error = flag->get<bool>();
  }
  const auto content = result.find("content");
  // An empty list is not missing content: it skips this branch and gives an empty text without an
  // error.
  if (content == result.end() || content->is_null()) {
    const auto structured = result.find("structuredContent");
    if (structured == result.end()) return std::unexpected("the result has no content");
    // The replace handler puts a substitute for invalid UTF-8, on which dump would throw by
    // default; the indent of -1 keeps the JSON on one line.
    out.text = structured->dump(-1, ' ', false, Json::error_handler_t::replace);
    return out;
  }
  if (!content->is_array()) return std::unexpected("the result's content is not a list");
  for (const Json& part : *content) {
    auto text = part_text(part);
    // One part that is not text fails the whole result, and the text gathered from earlier parts
    // is dropped with it.
    if (!text) return std::unexpected(fmt::format("the result holds {}, which cannot be given as text", text.error()));
    // The test is on the gathered text, not the part's position: "" then "a" gives "a", while "a"
    // then "" gives "a\n".
    if (!out.text.empty()) out.text += '\n';
    out.text += *text;
  }
  return out;
}

std::string bound_result(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const std::size_t total = text.size();
  // The kept size is measured first because the added line states it. A cut inside a character
  // backs up, so it can be below the limit; the added line comes on top of the limit.
  const std::size_t kept = util::truncate_to_char_boundary(text, limit).size();
  return util::truncate_with_suffix(text, limit,
                                    fmt::format("\n... [output truncated: {} of {} bytes shown]", kept, total));
}

McpTool::McpTool(ToolInfo info, std::shared_ptr<Session> session, ToolLimits limits)
    : info_(std::move(info)), session_(std::move(session)), limits_(limits) {}

llm::ToolDefinition McpTool::definition() const { return {info_.name, info_.description, info_.input_schema}; }

boost::asio::awaitable<std::expected<std::string, llm::ToolError>> McpTool::call(std::string arguments) {
  Json args = Json::object();
  if (!util::trim_whitespace(arguments).empty()) {
    // The depth is checked on the raw text, before a tree is built from it.
    if (util::json::nests_too_deep(arguments)) {
      co_return std::unexpected(tool_error(
          fmt::format("the arguments for '{}' nest deeper than {} levels", info_.name, util::json::kMaxNesting)));
    }
    args = util::json::parse_ordered_tree(arguments);
    // Malformed JSON ends here too, with the same message as a list or a number.
    if (!args.is_object()) {
      co_return std::unexpected(tool_error(fmt::format("the arguments for '{}' are not a JSON object", info_.name)));
    }
  }
  std::string name = info_.name;
  // The coroutine still reads info_ and limits_ after this wait, so the tool must outlive the
  // call.
  auto result = co_await session_->call_tool(std::move(name), std::move(args), limits_.call_time_limit);
  if (!result) {
    co_return std::unexpected(
        tool_error(fmt::format("MCP tool '{}' failed: {}", info_.name, result.error().to_string())));
  }
  auto text = result_text(*result);
  if (!text) co_return std::unexpected(tool_error(fmt::format("MCP tool '{}': {}", info_.name, text.error())));
  std::string bounded = bound_result(std::move(text->text), limits_.max_result_bytes);
  // The server's own error text is cut to the same limit but does not get the tool's name.
  if (text->is_error) co_return std::unexpected(tool_error(std::move(bounded)));
  co_return bounded;
}

}  // namespace corvane::mcp
