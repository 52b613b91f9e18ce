/*
 * Turns one chat message into styled terminal lines. render writes a heading row, then sends the
 * parser's events into a MarkdownState, which gathers spans for the line being built and moves
 * them to the finished lines at breaks and block ends. The mode decides which handler reads an
 * event: ordinary content, a code block or a table. Events must arrive in document order, because
 * Start and End push and pop the shared stacks of styles, lists and links. finish takes the lines
 * out and comes last.
 */
#include "tui/markdown.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "tui/normalize.h"
#include "tui/plain_renderer.h"
#include "tui/term/unicode.h"
#include "util/text.h"

namespace corvane::tui {
namespace {

using Kind = MarkdownEvent::Kind;
using term::Color;
using term::Line;
using term::Modifier;
using term::Span;
using term::Style;

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

Style heading_style(unsigned level) {
  const Style bold = Style{}.with(Modifier::Bold);
  switch (level) {
    case 1: return bold.with_fg(Color::LightCyan);
    case 2: return bold.with_fg(Color::LightMagenta);
    case 3: return bold.with_fg(Color::LightYellow);
    default: return bold.with_fg(Color::Gray);
  }
}

bool is_blank(const Line& line) { return line.spans.empty(); }

// `prefix` must be in lower case, since only `text` is lowered. The cast to unsigned char is
// needed because tolower is undefined for negative char values, which UTF-8 bytes can give.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Text that normalizes to nothing adds no span, so a line made only of such text still counts as
// blank to is_blank and flush.
void MarkdownState::push_span(std::string text, Style style) {
  std::string normal = normalize_for_terminal(std::move(text));
  if (normal.empty()) return;
  spans_.emplace_back(std::move(normal), style);
}

void MarkdownState::push_style(Style style) {
  // Each entry is what the text under it looks like, so no text walks the
  // stack: the innermost colour wins, modifiers add up (no background).
  const Style own{style.fg, std::nullopt, style.modifiers};
  styles_.push_back(styles_.empty() ? own : styles_.back().patch(own));
}

void MarkdownState::pop_style() {
  if (!styles_.empty()) styles_.pop_back();
}

void MarkdownState::push_text(std::string_view text) {
  push_span(std::string(text), styles_.empty() ? Style{} : styles_.back());
}

void MarkdownState::flush() {
  if (!spans_.empty()) line_break();
}

// Ends the line even when it has no spans, which gives a blank row; flush is the variant that
// skips an empty line. The clear matters because a moved-from vector has no guaranteed contents.
void MarkdownState::line_break() {
  lines_.emplace_back(std::move(spans_));
  spans_.clear();
}

void MarkdownState::ensure_blank_line() {
  if (lines_.empty() || !is_blank(lines_.back())) lines_.emplace_back();
}

// Starts an item's line with its indent and marker. The outermost list gets no indent, the third
// level gets four spaces. A numbered list counts in its own stack entry, so an outer list at 3
// goes on with 4 after a nested list ends.
void MarkdownState::item_prefix() {
  // The indent stops growing at kMaxListIndent levels: a reply of lists
  // nested one in the next would otherwise write its depth again on every
  // item, its size squared in all.
  const std::size_t depth = std::min(lists_.size(), kMaxListIndent + 1);
  if (depth > 1) spans_.emplace_back(repeat("  ", depth - 1), Style{});
  const Style marker = term::fg(Color::Cyan);
  if (!lists_.empty() && lists_.back().next) {
    spans_.emplace_back(fmt::format("{}. ", *lists_.back().next), marker);
    ++*lists_.back().next;
  } else {
    spans_.emplace_back("• ", marker);
  }
}

// Shows the address only where it tells the reader something new: a link whose text is already its
// address gets no suffix, and neither does a destination outside the three schemes, such as a
// relative path.
void MarkdownState::link_suffix(const LinkFrame& link) {
  const std::string_view u = util::trim_whitespace(link.destination);
  if (u.empty() || util::trim_whitespace(link.text) == u) return;
  if (starts_with_ignoring_case(u, "http://") || starts_with_ignoring_case(u, "https://") ||
      starts_with_ignoring_case(u, "mailto:")) {
    push_span(fmt::format(" ({})", u), term::fg(Color::Blue).with(Modifier::Dim));
  }
}

void MarkdownState::handle(const MarkdownEvent& event) {
  if (std::holds_alternative<CodeBlock>(mode_)) {
    handle_code(event);
  } else if (auto* table = std::get_if<Table>(&mode_)) {
    handle_table(*table, event);
  } else {
    handle_normal(event);
  }
}

void MarkdownState::handle_normal(const MarkdownEvent& e) {
  const bool start = e.kind == Kind::Start;
  switch (e.kind) {
    case Kind::Start:
    case Kind::End:
      switch (e.tag) {
        case MarkdownTag::Heading:
          flush();
          if (start) {
            push_style(heading_style(e.level));
          } else {
            pop_style();
            lines_.emplace_back();
          }
          return;
        case MarkdownTag::Emphasis:
        case MarkdownTag::Strong:
        case MarkdownTag::Strikethrough:
          if (start) {
            const Modifier m = e.tag == MarkdownTag::Emphasis ? Modifier::Italic
                               : e.tag == MarkdownTag::Strong ? Modifier::Bold
                                                              : Modifier::CrossedOut;
            push_style(Style{}.with(m));
          } else {
            pop_style();
          }
          return;
        case MarkdownTag::Link:
          if (start) {
            push_style(Style{}.with(Modifier::Underlined));
            links_.push_back({std::string(e.text), {}});
          } else {
            pop_style();
            if (!links_.empty()) {
              // The frame is moved out before the pop, which destroys the entry on the stack.
              const LinkFrame link = std::move(links_.back());
              links_.pop_back();
              link_suffix(link);
            }
          }
          return;
        case MarkdownTag::List:
          if (start) {
            flush();
            lists_.push_back({e.start});
          } else {
            if (!lists_.empty()) lists_.pop_back();
            // Checked after the pop, so only the end of the outermost list adds a blank line and
            // the end of a nested one leaves the items together.
            if (lists_.empty()) ensure_blank_line();
          }
          return;
        case MarkdownTag::Item:
          flush();
          if (start) item_prefix();
          return;
        case MarkdownTag::Paragraph:
          if (!start) {
            flush();
            if (lists_.empty()) ensure_blank_line();
          }
          return;
        case MarkdownTag::CodeBlock:
          if (start) {
            flush();
            const std::string label = e.text.empty() ? std::string() : fmt::format(" {} ", e.text);
            // The corners, the two leading dashes and the label come off the width, each step
            // stopping at 0 so the unsigned value can't wrap. At width 20 with the label " cpp "
            // (5 columns) 11 dashes remain: 3 + 5 + 11 + 1 = 20, as wide as the bottom edge.
            std::size_t n = box_width();
            const std::size_t label_w = term::text_width(label);
            n = n > 2 ? n - 2 : 0;
            n = n > label_w ? n - label_w : 0;
            n = n > 2 ? n - 2 : 0;
            push_span("┌──" + label + repeat("─", n) + "┐", term::fg(Color::Cyan).with(Modifier::Dim));
            flush();
            mode_ = CodeBlock{};
          }
          return;
        case MarkdownTag::Table:
          // From here handle_table gets the events, up to the table's End. Spans still pending
          // stay in spans_ until then.
          if (start) mode_ = Table{{}, e.alignments, {}};
          return;
        case MarkdownTag::HtmlBlock:
          if (!start) {
            flush();
            if (lists_.empty()) ensure_blank_line();
          }
          return;
        default: return;  // paragraph starts, quotes, images, stray table parts
      }
    case Kind::Text:
      // Collected beside the drawn spans so that link_suffix can compare the whole link text with
      // the address.
      if (!links_.empty()) links_.back().text += e.text;
      push_text(e.text);
      return;
    case Kind::Code: push_span(fmt::format(" {} ", e.text), term::fg(Color::LightYellow).with(Modifier::Dim)); return;
    case Kind::Html: {
      // A block of raw HTML keeps its lines, each a row of its own.
      std::string_view rest = e.text;
      // A line feed at the very end breaks no line here, as the block's End flushes it:
      // "<b>\n</b>\n" gives two rows and no blank third one.
      for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos;) {
        push_text(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
        if (!rest.empty()) line_break();
      }
      push_text(rest);
      return;
    }
    case Kind::TaskMarker: push_span(e.checked ? "[x] " : "[ ] ", term::fg(Color::Cyan)); return;
    case Kind::SoftBreak:
    case Kind::HardBreak: line_break(); return;
    case Kind::Rule:
      flush();
      lines_.emplace_back(Span(repeat("─", box_width()), term::fg(Color::DarkGray)));
      return;
  }
}

// Each line feed ends a row, blank ones included: "a\n\nb\n" gives three rows, the middle one
// blank. The empty rest after the last line feed adds no span, so the flush at End adds no row; it
// only closes a last line that had no line feed.
void MarkdownState::handle_code(const MarkdownEvent& e) {
  if (e.kind == Kind::Text) {
    std::string_view rest = e.text;
    for (;;) {
      const std::size_t nl = rest.find('\n');
      push_span(std::string(rest.substr(0, nl)), term::fg(Color::LightYellow));
      if (nl == std::string_view::npos) break;
      line_break();
      rest.remove_prefix(nl + 1);
    }
  } else if (e.kind == Kind::End && e.tag == MarkdownTag::CodeBlock) {
    flush();
    // box_width is at least 4, so the subtraction can't go below zero.
    lines_.emplace_back(Span("└" + repeat("─", box_width() - 2u) + "┘", term::fg(Color::Cyan).with(Modifier::Dim)));
    mode_ = Normal{};
  }
}

// Cells are gathered as plain text, without the inline styles inside them, and nothing is drawn
// before the table's End, because layout_table takes all rows at once. A break inside a cell
// becomes a space, which keeps its words apart.
void MarkdownState::handle_table(Table& table, const MarkdownEvent& e) {
  switch (e.kind) {
    case Kind::Start:
      if (e.tag == MarkdownTag::TableHead || e.tag == MarkdownTag::TableRow) table.rows.emplace_back();
      if (e.tag == MarkdownTag::TableCell) table.cell.clear();
      return;
    case Kind::End:
      if (e.tag == MarkdownTag::TableCell && !table.rows.empty()) table.rows.back().push_back(std::move(table.cell));
      if (e.tag == MarkdownTag::TableCell) table.cell.clear();
      if (e.tag == MarkdownTag::Table) {
        // `table` refers into mode_, so its contents are moved out before the assignment to mode_
        // destroys it.
        Table done = std::move(table);
        mode_ = Normal{};
        if (std::none_of(done.rows.begin(), done.rows.end(), [](const TableRow& r) { return !r.empty(); })) return;
        // Pending spans, such as a list item's marker, must become a line before the table's lines
        // are appended, or they would end up below it.
        flush();
        auto lines = layout_table(std::move(done.rows), std::move(done.alignments), width_);
        lines_.insert(lines_.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
      }
      return;
    case Kind::Text:
    case Kind::Code: table.cell += e.text; return;
    case Kind::SoftBreak:
    case Kind::HardBreak: table.cell += ' '; return;
    default: return;
  }
}

// The flush comes first so that text still pending is kept and the check for a trailing blank sees
// the real last line. Callable only on an rvalue, since it moves the lines out of the state.
std::vector<Line> MarkdownState::finish() && {
  flush();
  if (!lines_.empty() && is_blank(lines_.back())) lines_.pop_back();
  return std::move(lines_);
}

std::vector<Line> MarkdownRenderer::render(const ui::ChatMessage& message, std::uint16_t width) const {
  if (message.role != ui::MessageRole::Agent && message.role != ui::MessageRole::System) {
    return PlainRenderer().render(message, width);
  }
  const bool agent = message.role == ui::MessageRole::Agent;
  std::vector<Line> out;
  out.emplace_back(std::vector<Span>{
      Span("["), Span(clock_time(message.timestamp), term::fg(Color::Gray)), Span("] "),
      agent ? Span("🤖 Agent", term::fg(Color::LightMagenta)) : Span("⚙ System", term::fg(Color::LightYellow)),
      Span(":")});
  // Contents of exactly kMaxMarkdownBytes are still parsed. Larger ones keep the heading row and
  // get one unstyled line per text line.
  if (message.content.size() > kMaxMarkdownBytes) {
    for (std::string_view text : split_text_lines(message.content)) {
      out.emplace_back(Span(normalize_for_terminal(std::string(text))));
    }
    return out;
  }
  MarkdownState state(width);
  // Capturing `state` by reference works because parse_markdown makes all its calls before it
  // returns.
  parse_markdown(message.content, [&state](const MarkdownEvent& e) { state.handle(e); });
  auto lines = std::move(state).finish();
  out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
  return out;
}

}  // namespace corvane::tui
