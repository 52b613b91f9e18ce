// One tool of a connected MCP server as an agent tool. Its name is the
// server's own name for it, its definition the server's description and
// input schema; a call sends the model's arguments over the server's
// session and gives back the text of the result's content, cut to a
// bounded size. A result the server marks as an error, content that is not
// text (images, audio, binary resources) and a failed call are errors of the
// tool, whose texts begin with "Error: ".
//
// Threads: as llm::Tool; copies share the session, and calls from several
// agents at once go over it together.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "llm/tool.h"
#include "mcp/session.h"

namespace corvane::mcp {

// How large a tool's result text may grow before it is cut.
inline constexpr std::size_t kMaxResultBytes = 100'000;

struct ToolLimits {
  std::chrono::milliseconds call_time_limit = std::chrono::hours(24);
  std::size_t max_result_bytes = kMaxResultBytes;
};

class McpTool final : public llm::Tool {
 public:
  McpTool(ToolInfo info, std::shared_ptr<Session> session, ToolLimits limits);

  [[nodiscard]] std::string name() const override { return info_.name; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<std::expected<std::string, llm::ToolError>> call(std::string arguments) override;

 private:
  ToolInfo info_;
  std::shared_ptr<Session> session_;
  ToolLimits limits_;
};

// The text of a tools/call result: its text parts (and the text of embedded
// text resources) joined by line feeds, or structuredContent written as
// JSON when there is no content. The error is the tool's error text
// without the "Error: " prefix; `is_error` tells whether the server marked
// the result as an error (the text is then the error's).
struct ResultText {
  std::string text;
  bool is_error = false;
};
[[nodiscard]] std::expected<ResultText, std::string> result_text(const Json& result);

// `text` cut to `limit` bytes on a character boundary, with a line telling
// how much was left out.
[[nodiscard]] std::string bound_result(std::string text, std::size_t limit);

}  // namespace corvane::mcp
