// The short texts chat rows show for tool activity: a line or two for a
// call (its intent and arguments) and a few lines for a result, chosen by
// tool name. Summaries are never stored; they are rebuilt from the tool
// name, arguments and result whenever rows are made. Pure; any thread.
//
// Lengths count characters (Unicode scalar values), never bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "storage/attachment.h"

namespace corvane::ui {

// The text when it has at most `max_chars` characters; otherwise its first
// max_chars - 3 characters and "..." (or, below 3, the first max_chars
// characters without dots).
[[nodiscard]] std::string truncate_line(std::string_view text, std::size_t max_chars);
[[nodiscard]] inline std::string truncate_str(std::string_view text, std::size_t max_chars) {
  return truncate_line(text, max_chars);
}

// "🤔 Thinking..." for "think"; otherwise an optional "💭 {purpose or
// thought}" line and "🔧 name(key=value, ...)" with the other arguments in
// byte order of their names, or the raw argument text when it is not JSON.
[[nodiscard]] std::string tool_call_summary(std::string_view tool_name, std::string_view args);

struct ResultSummary {
  std::string content;
  std::optional<storage::ImageRef> image;  // "view_image" results only
};

// Per tool: "bash" (format_bash_result), "file_read", "list_directory",
// "web_search", "view_image", and the first three lines of anything else.
[[nodiscard]] ResultSummary tool_result_summary(std::string_view tool_name, std::string_view result);

// One line from the shell tool's result layout ("STDOUT:", "STDERR:",
// "Exit code: N"): "✅ Exit 0 | first | second ... [2 more lines]". The
// result of a call a stop interrupted or skipped shows as "⏹ " and its first
// line instead.
[[nodiscard]] std::string format_bash_result(std::string_view result);

}  // namespace corvane::ui
