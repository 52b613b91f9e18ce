/*
 * Replaces exact byte sequences in a file and reports the edits as a small diff. call parses the
 * JSON arguments and passes them to run on the blocking pool. run collects all match offsets
 * before building anything, then assembles the new content in one pass and hands it to commit_edit
 * with the snapshot it was made from. Each refusal comes before that commit, so it writes nothing.
 * The search that ignores indentation only adds a hint to the error and never leads to an edit.
 */
#include "tools/file_str_replace.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "content/text_lines.h"
#include "llm/tool_definition.h"
#include "tools/blocking_call.h"
#include "tools/file_edit.h"
#include "tools/tool_args.h"
#include "util/file.h"
#include "util/sequence_search.h"
#include "util/text.h"
#include "util/utf8.h"

namespace corvane::tools {
namespace {

// The members the model may give.
constexpr auto kArgs = util::json::fields("the arguments object", util::json::field("path", &FileStrReplaceArgs::path),
                                          util::json::field("old_str", &FileStrReplaceArgs::old_str),
                                          util::json::field("new_str", &FileStrReplaceArgs::new_str),
                                          util::json::defaulted_field("replace_all", &FileStrReplaceArgs::replace_all));

constexpr std::size_t kShownEdits = 3;       // edits shown in the result
constexpr std::size_t kShownEditLines = 20;  // lines per side of one edit
constexpr std::size_t kListedLines = 10;     // line numbers listed for an ambiguous old_str

// Returns a view into the same characters, so the text behind s must outlive it. '\r' counts as a
// blank so that lines of a CRLF file equal lines written with plain line feeds.
std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The first line (1-based) from which the file's lines equal old_str's
// lines once leading and trailing blanks are ignored: the usual way a
// model's copy of a file goes wrong is its indentation.
std::optional<std::size_t> loose_match_line(std::string_view text, std::string_view old_str) {
  std::vector<std::string_view> wanted = content::split_lines(old_str);
  for (auto& line : wanted) line = trim_blanks(line);
  const auto kept = [](std::string_view line) { return !line.empty(); };
  // Drops blank lines at both ends of old_str but keeps those between. For {"", "a", "", "b", ""}
  // first is index 1 and last is 4, one past "b", because base() of a reverse iterator points just
  // after its element.
  const auto first = std::find_if(wanted.begin(), wanted.end(), kept);
  const auto last = std::find_if(wanted.rbegin(), wanted.rend(), kept).base();
  // With nothing but blank lines first is the end and last the beginning, so this also catches an
  // old_str without text. The limit of 500 lines bounds the work spent on a mere hint.
  if (first >= last || last - first > 500) return std::nullopt;
  std::vector<std::string_view> lines = content::split_lines(text);
  for (auto& line : lines) line = trim_blanks(line);
  const auto found = util::match_starts<std::string_view>(lines, std::span<const std::string_view>(first, last), 1);
  if (found.empty()) return std::nullopt;
  return found.front() + 1;
}

// Adds one side of an edit, each line behind its mark. Empty text adds nothing, so a deletion
// shows only its '-' lines.
void append_side(std::string& out, char mark, std::string_view text) {
  const std::vector<std::string_view> lines = content::split_lines(text);
  const std::size_t shown = std::min(lines.size(), kShownEditLines);
  for (std::size_t i = 0; i < shown; ++i) {
    // Only the report is decoded lossily; the edited content is built from the raw bytes.
    out += fmt::format("\n{}{}", mark, util::decode_lossy(content::without_cr(lines[i])));
  }
  // A side of 25 lines shows 20 and then "[5 more lines]".
  if (lines.size() > shown) out += fmt::format("\n{}… [{} more lines]", mark, lines.size() - shown);
}

}  // namespace

// The schema has to agree with kArgs: replace_all is left out of "required" because kArgs gives it
// a default.
llm::ToolDefinition FileStrReplaceTool::definition() const {
  return {
      name(),
      "Replace text in a file. old_str must match the file exactly, white space and indentation included, and "
      "occur exactly once, unless replace_all is true; include a few surrounding lines to make it unique. Read the "
      "file with file_read first. The path is absolute or relative to the working directory.",
      llm::Json{
          {"type", "object"},
          {"properties",
           {{"path",
             {{"type", "string"}, {"description", "The file to edit, absolute or relative to the working directory."}}},
            {"old_str", {{"type", "string"}, {"description", "The exact text to replace."}}},
            {"new_str", {{"type", "string"}, {"description", "The text to put in its place (may be empty)."}}},
            {"replace_all",
             {{"type", "boolean"},
              {"description", "Replace every occurrence instead of exactly one (default false)."}}}}},
          {"required", {"path", "old_str", "new_str"}},
      },
  };
}

// arguments is taken by value because the coroutine body starts only when awaited, by which time a
// reference could dangle.
boost::asio::awaitable<ToolResult> FileStrReplaceTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  co_return co_await run_on_pool(*this, std::move(*args));
}

ToolResult FileStrReplaceTool::run(const FileStrReplaceArgs& args) const {
  auto path = workspace_.resolve(args.path);
  if (!path) return std::unexpected(std::move(path).error());
  // An empty old_str has no definite place to match, so it is refused before the file is read.
  if (args.old_str.empty()) {
    return tool_error("old_str must not be empty — use file_insert to add text, or file_create to write a whole file");
  }
  if (args.old_str == args.new_str) return tool_error("old_str and new_str are the same — nothing would change");

  auto snap = read_for_edit(*path);
  if (!snap) return std::unexpected(std::move(snap).error());
  const std::string shown = util::display_path(*path);
  if (content::looks_binary(snap->bytes)) {
    return tool_error(fmt::format("{} holds binary data (NUL bytes); file_str_replace edits text files", shown));
  }

  std::string old_str = args.old_str;
  std::string new_str = args.new_str;
  // The text is tried as given first, so an old_str that already matches is never converted.
  std::vector<std::size_t> found = util::match_starts(snap->bytes, old_str);
  // A model writes line feeds; a CRLF file still matches, and keeps CRLF.
  if (found.empty() && content::uses_crlf(snap->bytes) && old_str.find('\n') != std::string::npos) {
    std::string crlf_old = content::to_crlf(old_str);
    found = util::match_starts(snap->bytes, crlf_old);
    if (!found.empty()) {
      // Both strings switch together, and only once the converted form has matched; converting
      // just old_str would put bare line feeds into a CRLF file.
      old_str = std::move(crlf_old);
      new_str = content::to_crlf(new_str);
    }
  }

  if (found.empty()) {
    std::string message = fmt::format(
        "old_str was not found in {} — read the file again with file_read and copy the text exactly, white space and "
        "indentation included",
        shown);
    if (auto line = loose_match_line(snap->bytes, args.old_str)) {
      message +=
          fmt::format(" (from line {} the file has the same lines with other indentation or trailing blanks)", *line);
    }
    return tool_error(std::move(message));
  }
  if (found.size() > 1 && !args.replace_all) {
    std::string lines;
    // With 12 matches the message gives the count 12, ten line numbers and then ", …".
    for (std::size_t i = 0; i < found.size() && i < kListedLines; ++i) {
      if (!lines.empty()) lines += ", ";
      lines += std::to_string(content::line_of_offset(snap->bytes, found[i]));
    }
    if (found.size() > kListedLines) lines += ", …";
    return tool_error(fmt::format(
        "old_str occurs {} times in {} (at lines {}) — include more surrounding lines to make it unique, or set "
        "replace_all: true to replace every occurrence",
        found.size(), shown, lines));
  }

  std::string edited;
  // Room for the whole old text plus every replacement is an upper bound, so the appends below
  // need no reallocation.
  edited.reserve(snap->bytes.size() + found.size() * new_str.size());
  std::string report = fmt::format("Replaced {} in {}", content::count_of(found.size(), "occurrence"), shown);
  // Offset in the old bytes up to which they have been copied or replaced. For "beta" to "B" in
  // "alpha\nbeta\ngamma\nbeta\n" the matches are at 6 and 17: bytes 0-5 are copied, copied becomes
  // 10, bytes 10-16 follow, copied becomes 21, and the tail is the last line feed. The matches
  // must be ascending and must not overlap, or found[i] - copied would wrap around.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    edited.append(snap->bytes, copied, found[i] - copied);
    if (i < kShownEdits) {
      // The line number in the new text, where the replacement now starts.
      report += fmt::format("\n@@ line {} @@", content::line_of_offset(edited, edited.size()));
      append_side(report, '-', old_str);
      append_side(report, '+', new_str);
    }
    edited += new_str;
    copied = found[i] + old_str.size();
  }
  // When the last match ends the file, copied equals the size and this appends nothing.
  edited.append(snap->bytes, copied);
  if (found.size() > kShownEdits) report += fmt::format("\n… and {} more", found.size() - kShownEdits);

  // The report is returned only if the commit succeeds, so a failed write is never announced as a
  // replacement.
  auto committed = commit_edit(*snap, edited);
  if (!committed) return std::unexpected(std::move(committed).error());
  return report;
}

}  // namespace corvane::tools
