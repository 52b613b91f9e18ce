/*
 * Turns JSON arguments into a whole-file write and reports it in one line. The coroutine parses
 * the arguments and passes them to the blocking work on the pool, which resolves the path in the
 * workspace and leaves the size cap, link following and folder making to write_whole_file. A
 * failed step returns its error at once, so the later ones do not run.
 */
#include "tools/file_create.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

#include "content/text_lines.h"
#include "llm/tool_definition.h"
#include "tools/blocking_call.h"
#include "tools/file_edit.h"
#include "tools/tool_args.h"
#include "util/file.h"

namespace corvane::tools {
namespace {

// The members the model may give.
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("path", &FileCreateArgs::path),
                                          util::json::field("content", &FileCreateArgs::content));

}  // namespace

// Both members are listed as required, which has to stay in line with kArgs, where neither is an
// optional field.
llm::ToolDefinition FileCreateTool::definition() const {
  return {
      name(),
      "Create a file with the given content, or replace the whole of an existing one. Missing parent folders are "
      "made; an existing file keeps its permissions. The path is absolute or relative to the working directory. "
      "To change part of a file, use file_str_replace or file_insert instead of rewriting it.",
      llm::Json{
          {"type", "object"},
          {"properties",
           {{"path",
             {{"type", "string"},
              {"description", "The file to write, absolute or relative to the working directory."}}},
            {"content", {{"type", "string"}, {"description", "The whole new content of the file."}}}}},
          {"required", {"path", "content"}},
      },
  };
}

boost::asio::awaitable<ToolResult> FileCreateTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run_on_pool(*this, std::move(*args));
}

ToolResult FileCreateTool::run(const FileCreateArgs& args) const {
  auto path = workspace_.resolve(args.path);
  if (!path) return std::unexpected(std::move(path).error());
  auto outcome = write_whole_file(*path, args.content);
  if (!outcome) return std::unexpected(std::move(outcome).error());
  const std::string shown = util::display_path(*path);
  // Size and lines are counted from the given text, not read back from disk: "one\ntwo\n" gives 8
  // bytes and 2 lines, empty content 0 and 0.
  const std::size_t lines = content::split_lines(args.content).size();
  const std::string size =
      fmt::format("{}, {}", content::count_of(args.content.size(), "byte"), content::count_of(lines, "line"));
  // old_size means something only when a file was replaced, so the two messages are kept apart.
  if (!outcome->replaced) return fmt::format("Created {} ({})", shown, size);
  return fmt::format("Replaced {} ({}; it held {})", shown, size, content::count_of(outcome->old_size, "byte"));
}

}  // namespace corvane::tools
