/*
 * Shows a range of a text file as numbered lines, within limits on lines, bytes and line length.
 * The coroutine parses the arguments, and the blocking part reads the file, refuses binary data,
 * settles the range and then builds the output line by line. Notes in square brackets at the end
 * tell the reader that lines were left out or that bytes could not be shown as they are.
 */
#include "tools/file_read.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "content/file_errors.h"
#include "content/image_media_type.h"
#include "content/text_lines.h"
#include "llm/tool_definition.h"
#include "tools/blocking_call.h"
#include "tools/file_edit.h"
#include "tools/tool_args.h"
#include "util/file.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::tools {
namespace {

// The members the model may give.
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("path", &FileReadArgs::path),
                                          util::json::optional_field("start_line", &FileReadArgs::start_line),
                                          util::json::optional_field("end_line", &FileReadArgs::end_line));

// Reached only for bytes already judged binary. PDF and image signatures are tried first because
// another tool can read those; the NUL message is for the rest.
std::string binary_refusal(const std::string& shown, std::string_view bytes) {
  if (bytes.starts_with("%PDF-")) return fmt::format("{} is a PDF file — read it with pdf_read", shown);
  if (content::sniff_image_type(bytes)) return fmt::format("{} is an image — look at it with view_image", shown);
  return fmt::format("{} holds binary data (NUL bytes), not text", shown);
}

}  // namespace

// The line limit in the description comes from the constant that run applies, so the two cannot
// drift apart.
llm::ToolDefinition FileReadTool::definition() const {
  return {
      name(),
      fmt::format("Read a text file. Each line comes back as its number, a tab and its text. Give start_line and "
                  "end_line to read part of a long file; one call shows at most {} lines. The path is absolute or "
                  "relative to the working directory. Use pdf_read for PDF files.",
                  kReadMaxLines),
      llm::Json{
          {"type", "object"},
          {"properties",
           {{"path",
             {{"type", "string"}, {"description", "The file to read, absolute or relative to the working directory."}}},
            {"start_line",
             {{"type", "integer"}, {"minimum", 1}, {"description", "First line to show (1-based, default 1)."}}},
            {"end_line",
             {{"type", "integer"},
              {"minimum", 1},
              {"description", "Last line to show (inclusive, default the end)."}}}}},
          {"required", {"path"}},
      },
  };
}

boost::asio::awaitable<ToolResult> FileReadTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run_on_pool(*this, std::move(*args));
}

ToolResult FileReadTool::run(const FileReadArgs& args) const {
  auto path = workspace_.resolve(args.path);
  if (!path) return std::unexpected(std::move(path).error());
  const std::string shown = util::display_path(*path);
  auto bytes = util::read_file(*path, kMaxEditFileBytes);
  if (!bytes) {
    std::string message = content::describe_file_error(bytes.error());
    // Only an oversized file gets the shell hint; it would not help with a missing or unreadable
    // one.
    if (std::holds_alternative<util::FileError::TooLarge>(bytes.error().kind)) {
      message += " — read parts of it with the shell (sed -n '100,200p', grep -n, head)";
    }
    return tool_error(std::move(message));
  }
  if (content::looks_binary(*bytes)) return tool_error(binary_refusal(shown, *bytes));

  const std::vector<std::string_view> lines = content::split_lines(*bytes);
  // Must come before the range checks: with 0 lines the default start of 1 would be reported as
  // past the end.
  if (lines.empty()) return std::string("(empty file)");
  const std::uint64_t total = lines.size();
  const std::uint64_t start = args.start_line.value_or(1);
  // Line numbers are 1-based and the loop reads lines[n - 1], so a start of 0 would wrap around to
  // a huge index.
  if (start == 0) return tool_error("start_line counts from 1");
  if (start > total) {
    return tool_error(fmt::format("start_line {} is past the end of {}, which has {} lines", start, shown, total));
  }
  // An end past the file is cut to its length: 500 for a file of 20 lines becomes 20. An end_line
  // of 0 is caught by the next check, since start is at least 1.
  const std::uint64_t end = std::min(args.end_line.value_or(total), total);
  if (end < start) return tool_error(fmt::format("end_line {} is before start_line {}", end, start));

  // At least 6 columns, more only when the last number needs them: an end of 1234567 gives 7, so
  // the tabs stay aligned.
  const int width = std::max<int>(6, static_cast<int>(std::to_string(end).size()));
  std::string out;
  bool lossy = false;
  std::uint64_t last = start - 1;
  for (std::uint64_t n = start; n <= end; ++n) {
    // The byte limit is tested before a line is added, so the output can pass it by one line, and
    // a line is not broken off because of it.
    if (n - start >= kReadMaxLines || out.size() >= kReadMaxBytes) break;
    std::string_view line = content::without_cr(lines[n - 1]);
    std::string text;
    if (line.size() > kReadMaxLineBytes) {
      // Cut at a character boundary, so that the cut itself does not produce a U+FFFD in valid
      // text.
      text = util::decode_lossy(util::truncate_to_char_boundary(line, kReadMaxLineBytes));
      text += fmt::format(" … [line cut: it is {} bytes long]", line.size());
    } else {
      text = util::decode_lossy(line);
    }
    // Tests the raw line, since text has already been repaired by the decoding. The whole line
    // counts, so invalid bytes beyond the cut also bring up the note.
    lossy = lossy || !util::is_valid_utf8(line);
    if (!out.empty()) out += '\n';
    out += fmt::format("{:>{}}\t{}", n, width, text);
    last = n;
  }
  if (last < end) {
    out += fmt::format("\n[showing lines {}-{} of {} — pass start_line {} to read on]", start, last, total, last + 1);
  }
  if (lossy) {
    out += "\n[the file is not valid UTF-8: bytes that are not were shown as U+FFFD (\xEF\xBF\xBD), which "
           "file_str_replace cannot match]";
  }
  return out;
}

}  // namespace corvane::tools
