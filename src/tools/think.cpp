/*
 * Offers the model a tool that does no work beyond a log line: call parses the arguments, logs the
 * thought's size and returns the text behind a prefix. definition describes to the model the same
 * single field that kArgs reads.
 */
#include "tools/think.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

#include "llm/tool_definition.h"
#include "log/log.h"
#include "tools/tool_args.h"

namespace corvane::tools {
namespace {

constexpr std::string_view kLogTarget = "corvane::tools::think";

// The key "thought" must match the one in definition's properties and required list, or calls that
// follow the schema would be rejected.
constexpr auto kArgs = util::json::fields("struct ThinkArgs", util::json::field("thought", &ThinkArgs::thought));

constexpr std::string_view kHint = "Use it when complex reasoning or brainstorming is needed.";

}  // namespace

llm::ToolDefinition ThinkTool::definition() const {
  return {
      name(),
      std::string(kHint),
      llm::Json{
          {"properties",
           {{"thought",
             {{"description",
               std::string("Your thoughts. ") + std::string(kHint) +
                   " For example, if you explore the repo and discover the source of a bug, call this tool to "
                   "brainstorm several unique ways of fixing the bug, and assess which change(s) are likely to be "
                   "simplest and most effective."},
              {"type", "string"}}}}},
          {"required", {"thought"}},
          {"type", "object"},
      },
  };
}

boost::asio::awaitable<ToolResult> ThinkTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  // Returning here keeps unreadable arguments out of the log.
  if (!args) co_return std::unexpected(std::move(args).error());
  // size() counts bytes, so text outside ASCII logs a number larger than its character count.
  log::info(kLogTarget, "Think tool executed tool_type=think thought_length={}", args->thought.size());
  co_return "Thinking: " + args->thought;
}

}  // namespace corvane::tools
