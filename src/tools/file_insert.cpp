/*
 * Inserts text after a numbered line of an existing file and writes the file back whole. The
 * coroutine only parses the arguments; the blocking part takes a snapshot with read_for_edit,
 * finds a byte offset, joins the old start, the new text and the old rest, and commits against the
 * same snapshot. Because that snapshot is kept to the end, a change by another writer before the
 * commit's check is refused, not overwritten.
 */
#include "tools/file_insert.h"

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
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("path", &FileInsertArgs::path),
                                          util::json::field("line", &FileInsertArgs::line),
                                          util::json::field("content", &FileInsertArgs::content));

}  // namespace

llm::ToolDefinition FileInsertTool::definition() const {
  return {
      name(),
      "Insert text into an existing file after a given line, without touching the rest of it. line is the 1-based "
      "number of the line the text goes after; 0 puts it before the first line, and the number of lines appends it "
      "at the end. The path is absolute or relative to the working directory.",
      llm::Json{
          {"type", "object"},
          {"properties",
           {{"path",
             {{"type", "string"}, {"description", "The file to edit, absolute or relative to the working directory."}}},
            {"line",
             {{"type", "integer"},
              {"minimum", 0},
              {"description", "Insert after this line (1-based); 0 inserts at the top."}}},
            {"content", {{"type", "string"}, {"description", "The lines to insert."}}}}},
          {"required", {"path", "line", "content"}},
      },
  };
}

boost::asio::awaitable<ToolResult> FileInsertTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run_on_pool(*this, std::move(*args));
}

ToolResult FileInsertTool::run(const FileInsertArgs& args) const {
  auto path = workspace_.resolve(args.path);
  if (!path) return std::unexpected(std::move(path).error());
  if (args.content.empty()) return tool_error("content must not be empty — there is nothing to insert");

  auto snap = read_for_edit(*path);
  if (!snap) return std::unexpected(std::move(snap).error());
  const std::string shown = util::display_path(*path);
  if (content::looks_binary(snap->bytes)) {
    return tool_error(fmt::format("{} holds binary data (NUL bytes); file_insert edits text files", shown));
  }
  // The lines are views into snap->bytes, which must not be changed or moved while they are in
  // use; the offset below is computed from their addresses.
  const std::vector<std::string_view> lines = content::split_lines(snap->bytes);
  if (args.line > lines.size()) {
    return tool_error(fmt::format("line {} is past the end of {}, which has {} lines — use {} to add at the end",
                                  args.line, shown, lines.size(), lines.size()));
  }

  const bool crlf = content::uses_crlf(snap->bytes);
  const std::string_view eol = crlf ? "\r\n" : "\n";
  std::string text = crlf ? content::to_crlf(args.content) : args.content;
  // Testing for the line feed alone covers CRLF text as well. Without a final line ending the next
  // old line would join the last inserted one.
  if (!text.ends_with('\n')) text += eol;

  std::size_t offset = 0;
  std::string edited;
  if (args.line > 0) {
    const std::string_view last = lines[args.line - 1];
    offset = static_cast<std::size_t>(last.data() - snap->bytes.data()) + last.size();
    if (offset < snap->bytes.size()) ++offset;  // past the line's own line feed
  }
  edited.reserve(snap->bytes.size() + text.size() + eol.size());
  // With offset 0 nothing is copied and no line ending is added, so text put at the top, or into
  // an empty file, gets no blank line before it.
  edited.append(snap->bytes, 0, offset);
  // The last line of a file need not end in a line feed; the text must
  // not run on from it.
  if (offset > 0 && !edited.ends_with('\n')) edited += eol;
  edited += text;
  edited.append(snap->bytes, offset);

  auto committed = commit_edit(*snap, edited);
  if (!committed) return std::unexpected(std::move(committed).error());
  // Counted from text as it was written, after the line endings were settled: "x\ny" and "x\ny\n"
  // both give 2.
  const std::size_t added = content::split_lines(text).size();
  const std::string where = args.line == 0 ? "at the top" : fmt::format("after line {}", args.line);
  const std::string now = added == 1 ? fmt::format("now line {}", args.line + 1)
                                     : fmt::format("now lines {}-{}", args.line + 1, args.line + added);
  return fmt::format("Inserted {} {} of {} ({})", content::count_of(added, "line"), where, shown, now);
}

}  // namespace corvane::tools
