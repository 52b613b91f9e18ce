#include "tui/markdown_events.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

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

bool has_overlong_row(std::string_view text) {
  std::size_t bars = 0;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      bars = 0;
    } else if (c == '|' && ++bars > kMaxTableBars) {
      return true;
    }
  }
  return false;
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
    default:
      return;  // footnotes and custom nodes are not enabled
  }
  sink(e);
}

}  // namespace

void parse_markdown(std::string_view text, const std::function<void(const MarkdownEvent&)>& sink) {
  auto parser = make_parser(!has_overlong_row(text));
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
