// The renderer the terminal UI installs: agent replies and system rows are
// Markdown and become styled lines (headings, emphasis, inline code, code
// boxes, nested lists with task boxes, links with their address, rules and
// tables fitted to the width); every other row is laid out by
// PlainRenderer. Ordinary text is not wrapped here: the toolkit's
// paragraph wraps it when drawn. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tui/markdown_events.h"
#include "tui/markdown_table.h"
#include "tui/message_renderer.h"

namespace corvane::tui {

class MarkdownRenderer : public MessageRenderer {
 public:
  // Larger contents are shown as plain text lines: parsing stays bounded.
  static constexpr std::size_t kMaxMarkdownBytes = 1u << 20;

  [[nodiscard]] std::vector<term::Line> render(const ui::ChatMessage& message, std::uint16_t width) const override;
};

// The state of one rendering: finished lines, the line being built, the
// stacks of inline styles, open lists and open links, and what the next
// content events belong to.
class MarkdownState {
 public:
  explicit MarkdownState(std::uint16_t width) : width_(width) {}

  // Items of lists nested deeper are indented as deep as this.
  static constexpr std::size_t kMaxListIndent = 16;

  void handle(const MarkdownEvent& event);
  // The lines so far with the pending spans flushed and one trailing blank
  // line removed.
  [[nodiscard]] std::vector<term::Line> finish() &&;

 private:
  struct ListContext {
    std::optional<std::uint64_t> next;  // none: bullets
  };
  struct LinkFrame {
    std::string destination;
    std::string text;
  };
  struct Normal {};
  struct CodeBlock {};
  struct Table {
    std::vector<TableRow> rows;
    std::vector<ColumnAlignment> alignments;
    std::string cell;
  };
  using Mode = std::variant<Normal, CodeBlock, Table>;

  void handle_normal(const MarkdownEvent& event);
  void handle_code(const MarkdownEvent& event);
  void handle_table(Table& table, const MarkdownEvent& event);

  void push_span(std::string text, term::Style style);
  void push_style(term::Style style);
  void pop_style();
  void push_text(std::string_view text);
  void flush();
  void line_break();
  void ensure_blank_line();
  void item_prefix();
  void link_suffix(const LinkFrame& link);
  [[nodiscard]] std::uint16_t box_width() const { return width_ < 4 ? 4 : width_; }

  std::vector<term::Line> lines_;
  std::vector<term::Span> spans_;
  std::vector<term::Style> styles_;  // each the sum of those below it and its own
  std::vector<ListContext> lists_;
  std::vector<LinkFrame> links_;
  Mode mode_;
  std::uint16_t width_;
};

}  // namespace corvane::tui
