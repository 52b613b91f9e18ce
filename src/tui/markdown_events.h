// Markdown text as a stream of start, end and content events: CommonMark
// with the GitHub table, strikethrough and task-list extensions (no
// footnotes, no smart punctuation). Entities and escapes arrive decoded.
// A text with a line of more than 256 "|" has no tables: the parser's
// cost grows with the square of a row's cells. Pure; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane::tui {

enum class ColumnAlignment { None, Left, Center, Right };

enum class MarkdownTag {
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  Item,
  Table,
  TableHead,
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

struct MarkdownEvent {
  enum class Kind { Start, End, Text, Code, Html, SoftBreak, HardBreak, Rule, TaskMarker };
  Kind kind = Kind::Text;
  MarkdownTag tag = MarkdownTag::Paragraph;  // Start and End
  // Text, Code (inline code), Html (raw HTML of blocks and inlines); the
  // destination of a Link; the info string of a fenced CodeBlock (empty
  // for an indented one).
  std::string_view text;
  unsigned level = 0;                       // Heading, 1 to 6
  std::optional<std::uint64_t> start;       // the first number of an ordered List
  bool checked = false;                     // TaskMarker
  std::vector<ColumnAlignment> alignments;  // Table, one per column

  [[nodiscard]] static MarkdownEvent of(Kind kind, MarkdownTag tag = MarkdownTag::Paragraph,
                                        std::string_view text = {}) {
    MarkdownEvent e;
    e.kind = kind;
    e.tag = tag;
    e.text = text;
    return e;
  }
  [[nodiscard]] static MarkdownEvent content(Kind kind, std::string_view text) {
    return of(kind, MarkdownTag::Paragraph, text);
  }
};

// Parses `text` and hands every event to `sink` in document order. The
// views live only during the call. Invalid UTF-8 reads as U+FFFD.
void parse_markdown(std::string_view text, const std::function<void(const MarkdownEvent&)>& sink);

}  // namespace corvane::tui
