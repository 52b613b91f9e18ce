#include "tui/markdown_events.h"

#include <algorithm>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cstring>
#include <memory>
#include <mutex>

namespace corvane::tui {
namespace {

using Kind = MarkdownEvent::Kind;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

std::string_view view(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// The parser's table rows cost the square of their cells. A line of more
// "|" than this (no table a terminal can show has that many columns) makes
// the whole text parse without tables, which then read as plain text.
constexpr std::size_t kMaxTableBars = 256;

// The parser pads every row of a table to its header's cells, so a wide
// header over many short lines costs the header's width on every line (a
// 255-cell header over a megabyte of "a" lines: a hundred million cells).
// A text whose tables would hold more cells than one per byte, past these
// few, parses without tables too: a table whose cells are all written
// holds fewer.
constexpr std::size_t kSpareTableCells = 4096;

// The cells of a delimiter row ("|:-|-:|" has two), 0 for any other line.
// Counted generously: quote and list marks before it are passed over.
std::size_t delimiter_cells(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t>");
  const std::size_t last = line.find_last_not_of(" \t");
  if (first == std::string_view::npos || last == std::string_view::npos) return 0;
  line = line.substr(first, last + 1 - first);
  std::size_t pipes = 0;
  bool dash = false;
  for (const char c : line) {
    if (c == '|') {
      ++pipes;
    } else if (c == '-') {
      dash = true;
    } else if (c != ':' && c != ' ' && c != '\t') {
      return 0;
    }
  }
  if (!dash || pipes == 0) return 0;
  std::size_t cells = pipes + 1;
  if (line.front() == '|') --cells;
  if (line.size() > 1 && line.back() == '|') --cells;
  return std::max<std::size_t>(cells, 1);
}

bool blank_line(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// Whether the text's tables stay within both bounds above; one pass.
bool tables_fit(std::string_view text) {
  std::size_t cells = 0;
  std::size_t columns = 0;  // of the table the line would belong to
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = text.substr(end).starts_with("\r\n") ? end + 2 : end + 1;
    if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '|')) > kMaxTableBars) return false;
    if (blank_line(line)) {
      columns = 0;
    } else if (const std::size_t n = delimiter_cells(line)) {
      columns = n;
      cells += 2 * n;  // the header and the delimiter row
    } else {
      cells += columns;
    }
    if (cells > text.size() + kSpareTableCells) return false;
  }
  return true;
}

std::unique_ptr<cmark_parser, ParserDeleter> make_parser(bool tables) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_VALIDATE_UTF8));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (!tables && std::string_view(name) == "table") continue;
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  return parser;
}

std::vector<ColumnAlignment> alignments_of(cmark_node* table) {
  std::vector<ColumnAlignment> out;
  const std::uint16_t n = cmark_gfm_extensions_get_table_columns(table);
  const std::uint8_t* a = cmark_gfm_extensions_get_table_alignments(table);
  for (std::uint16_t i = 0; a && i < n; ++i) {
    switch (a[i]) {
      case 'l': out.push_back(ColumnAlignment::Left); break;
      case 'c': out.push_back(ColumnAlignment::Center); break;
      case 'r': out.push_back(ColumnAlignment::Right); break;
      default: out.push_back(ColumnAlignment::None); break;
    }
  }
  return out;
}

// The tag of a container node, by its type or the extension's type name.
std::optional<MarkdownTag> container_tag(cmark_node* node) {
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_BLOCK_QUOTE: return MarkdownTag::BlockQuote;
    case CMARK_NODE_LIST: return MarkdownTag::List;
    case CMARK_NODE_ITEM: return MarkdownTag::Item;
    case CMARK_NODE_PARAGRAPH: return MarkdownTag::Paragraph;
    case CMARK_NODE_HEADING: return MarkdownTag::Heading;
    case CMARK_NODE_EMPH: return MarkdownTag::Emphasis;
    case CMARK_NODE_STRONG: return MarkdownTag::Strong;
    case CMARK_NODE_LINK: return MarkdownTag::Link;
    case CMARK_NODE_IMAGE: return MarkdownTag::Image;
    default: break;
  }
  const std::string_view name = view(cmark_node_get_type_string(node));
  if (name == "table") return MarkdownTag::Table;
  if (name == "table_header") return MarkdownTag::TableHead;
  if (name == "table_row") return MarkdownTag::TableRow;
  if (name == "table_cell") return MarkdownTag::TableCell;
  if (name == "strikethrough") return MarkdownTag::Strikethrough;
  return std::nullopt;
}

void emit_leaf(cmark_node* node, const std::function<void(const MarkdownEvent&)>& sink) {
  MarkdownEvent e;
  switch (cmark_node_get_type(node)) {
    case CMARK_NODE_TEXT:
      e.kind = Kind::Text;
      e.text = view(cmark_node_get_literal(node));
      break;
    case CMARK_NODE_CODE:
      e.kind = Kind::Code;
      e.text = view(cmark_node_get_literal(node));
      break;
    case CMARK_NODE_HTML_INLINE:
      e.kind = Kind::Html;
      e.text = view(cmark_node_get_literal(node));
      break;
    case CMARK_NODE_SOFTBREAK: e.kind = Kind::SoftBreak; break;
    case CMARK_NODE_LINEBREAK: e.kind = Kind::HardBreak; break;
    case CMARK_NODE_THEMATIC_BREAK: e.kind = Kind::Rule; break;
    case CMARK_NODE_CODE_BLOCK: {
      MarkdownEvent start = MarkdownEvent::of(Kind::Start, MarkdownTag::CodeBlock);
      int length = 0, offset = 0;
      char fence = 0;
      if (cmark_node_get_fenced(node, &length, &offset, &fence)) start.text = view(cmark_node_get_fence_info(node));
      sink(start);
      sink(MarkdownEvent::content(Kind::Text, view(cmark_node_get_literal(node))));
      sink(MarkdownEvent::of(Kind::End, MarkdownTag::CodeBlock));
      return;
    }
    case CMARK_NODE_HTML_BLOCK:
      sink(MarkdownEvent::of(Kind::Start, MarkdownTag::HtmlBlock));
      sink(MarkdownEvent::content(Kind::Html, view(cmark_node_get_literal(node))));
      sink(MarkdownEvent::of(Kind::End, MarkdownTag::HtmlBlock));
      return;
    default: return;  // footnotes and custom nodes are not enabled
  }
  sink(e);
}

}  // namespace

void parse_markdown(std::string_view text, const std::function<void(const MarkdownEvent&)>& sink) {
  auto parser = make_parser(tables_fit(text));
  cmark_parser_feed(parser.get(), text.data(), text.size());
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));
  std::unique_ptr<cmark_iter, IterDeleter> it(cmark_iter_new(doc.get()));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it.get());
    if (cmark_node_get_type(node) == CMARK_NODE_DOCUMENT) continue;
    const auto tag = container_tag(node);
    if (!tag) {
      if (ev == CMARK_EVENT_ENTER) emit_leaf(node, sink);
      continue;
    }
    MarkdownEvent e = MarkdownEvent::of(ev == CMARK_EVENT_ENTER ? Kind::Start : Kind::End, *tag);
    if (*tag == MarkdownTag::Heading) e.level = static_cast<unsigned>(cmark_node_get_heading_level(node));
    if (*tag == MarkdownTag::Link) e.text = view(cmark_node_get_url(node));
    if (*tag == MarkdownTag::List && cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
      e.start = static_cast<std::uint64_t>(std::max(0, cmark_node_get_list_start(node)));
    }
    if (*tag == MarkdownTag::Table && e.kind == Kind::Start) e.alignments = alignments_of(node);
    sink(e);
    if (*tag == MarkdownTag::Item && e.kind == Kind::Start && view(cmark_node_get_type_string(node)) == "tasklist") {
      MarkdownEvent marker = MarkdownEvent::of(Kind::TaskMarker);
      marker.checked = cmark_gfm_extensions_get_tasklist_item_checked(node);
      sink(marker);
    }
  }
}

}  // namespace corvane::tui
