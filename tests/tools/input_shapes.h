// Shapes of outside text that once cost their size squared, each built at
// about `n` bytes beside an ordinary text of the same size, and the reader
// that outside text reaches them through: tool arguments nested deep (the
// purpose gate), emphasis nested deep and a wide table header over short
// rows (the terminal's Markdown), image links never closed (the image link
// rewriter), tags never closed and end tags of nothing (HTML to Markdown),
// a needle of "a…ab" in a file of "a" and an old_str of blank lines
// (file_str_replace), many new tasks at once (todo) and a long line
// trickled in small chunks (an MCP server's output). Shared by the table
// test and the benchmark.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/html_markdown.h"
#include "content/markdown_images.h"
#include "llm/tool.h"
#include "llm/tool_definition.h"
#include "mcp/line_framer.h"
#include "tools/file_str_replace.h"
#include "tools/purpose_gate.h"
#include "tools/todo.h"
#include "tui/markdown.h"

namespace corvane::shapes {

// `piece` repeated up to `size` bytes after `head`, then `tail`.
inline std::string repeated(std::string_view head, std::string_view piece, std::size_t size,
                            std::string_view tail = {}) {
  std::string out(head);
  out.reserve(size + tail.size());
  while (out.size() + piece.size() + tail.size() <= size) out += piece;
  return out += tail;
}

inline std::string outcome(const tools::ToolResult& r) { return r ? *r : "error: " + r.error().message; }

// The tool's answer to `arguments`; the calls below finish without waiting.
inline std::string call(llm::Tool& tool, std::string arguments) {
  boost::asio::io_context io;
  std::optional<tools::ToolResult> result;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto op = tool.call(std::move(arguments));
        result = co_await std::move(op);
      },
      boost::asio::detached);
  io.run();
  return result ? outcome(*result) : "(still waiting)";
}

// A tool that answers with the arguments it was given.
class Echo final : public llm::Tool {
 public:
  [[nodiscard]] std::string name() const override { return "echo"; }
  [[nodiscard]] llm::ToolDefinition definition() const override {
    return {"echo", "Echoes its arguments.", llm::Json{{"type", "object"}}};
  }
  runtime::Awaitable<tools::ToolResult> call(std::string arguments) override { co_return arguments; }
};

inline std::string through_purpose_gate(const std::string& arguments) {
  tools::PurposeGate gate(std::make_shared<Echo>());
  return call(gate, arguments);
}

inline std::vector<tui::term::Line> render_markdown(const std::string& text) {
  ui::ChatMessage row;
  row.role = ui::MessageRole::Agent;
  row.content = text;
  return tui::MarkdownRenderer().render(row, 100);
}

// The bytes of the rendered lines, borders and padding included.
inline std::size_t rendered_bytes(const std::vector<tui::term::Line>& lines) {
  std::size_t bytes = 0;
  for (const auto& line : lines) {
    for (const auto& span : line.spans) bytes += span.content.size();
  }
  return bytes;
}

inline std::optional<std::string> rewrite_images(const std::string& text) {
  return content::rewrite_markdown_images(text, [](std::string_view destination) -> std::optional<std::string> {
    if (destination == "a.png") return std::string("b.png");
    return std::nullopt;
  });
}

// file_str_replace on a file of `file` with `old_str`, in `dir`.
inline std::string replace_in_file(const std::filesystem::path& dir, const std::string& file,
                                   const std::string& old_str) {
  const auto path = dir / "file.txt";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  tools::FileStrReplaceTool tool{tools::Workspace(dir)};
  return outcome(tool.run({path.string(), old_str, "new", false}));
}

// n bytes of distinct tasks as one todo call's arguments.
inline std::string todo_tasks(std::size_t n, std::string_view name) {
  nlohmann::json tasks = nlohmann::json::array();
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < n; ++i) {
    tasks.push_back(fmt::format("{} {}", name, i));
    bytes += tasks.back().get_ref<const std::string&>().size() + 3;
  }
  return nlohmann::json{{"action", "add"}, {"tasks", tasks}}.dump();
}

inline std::string add_tasks(const std::string& arguments) {
  const auto tool = tools::TodoTool::standalone();
  return call(*tool, arguments);
}

// The lines an MCP server's output of `text` yields, fed in `chunk`-byte pieces.
inline std::vector<std::string> framed_lines(std::string_view text, std::size_t chunk) {
  mcp::LineFramer framer;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size(); at += chunk) {
    framer.append(text.substr(at, chunk));
    while (auto line = framer.take_line()) lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace corvane::shapes
