/*
 * Turns the text cells of a table into styled terminal lines with box-drawing borders.
 * layout_table evens out the rows, measures the columns and narrows them when they exceed the
 * room, then draws rules and rows from those widths. A row is made by wrapping each cell into
 * lines and padding each line to its column, so the tallest cell sets the row's height. Rules and
 * rows must be given the same widths, or their borders stop lining up. No state outlives a call.
 */
#include "tui/markdown_table.h"

#include <algorithm>

#include "tui/normalize.h"
#include "tui/term/unicode.h"

namespace corvane::tui {
namespace {

using term::Line;
using term::Span;
using term::Style;

// Caps the width at 65535, since a plain cast would wrap 65536 to 0 and collapse the column.
std::uint16_t cells(std::string_view text) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(term::text_width(text), 65535));
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The text fitted into `c` cells by its alignment; an overlong text ends in "…".
std::string fit(std::string_view text, std::uint16_t c, ColumnAlignment alignment) {
  const std::size_t w = term::text_width(text);
  if (w == c) return std::string(text);
  if (w < c) {
    const std::size_t pad = c - w;
    switch (alignment) {
      case ColumnAlignment::Right: return std::string(pad, ' ') + std::string(text);
      case ColumnAlignment::Center:
        // An odd blank goes to the right: "ab" in 5 cells has 3 to spare, 1 before and 2 after.
        return std::string(pad / 2, ' ') + std::string(text) + std::string(pad - pad / 2, ' ');
      case ColumnAlignment::None:
      case ColumnAlignment::Left: return std::string(text) + std::string(pad, ' ');
    }
  }
  // Must come before the cut below: with c at 0, c - 1u wraps to a huge unsigned number.
  if (c == 0) return {};
  std::string out;
  std::size_t used = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const auto cw = static_cast<std::size_t>(term::char_width(term::next_code_point(text, pos)));
    // One cell is kept back for the "…". A double-width character may not fill the rest: "中文字" in
    // 4 cells keeps "中" (2), adds "…" (1) and one blank.
    if (used + cw > c - 1u) break;
    out.append(text.substr(start, pos - start));
    used += cw;
  }
  out += "…";
  out.append(c - 1u - used, ' ');
  return out;
}

}  // namespace

std::vector<std::string> wrap_cell(std::string_view text, std::uint16_t width) {
  if (text.empty() || width == 0) return {std::string()};
  // Normalised first, so the widths are those of the text that is shown. The views below point
  // into `normal`; the returned lines own their text.
  const std::string normal = normalize_for_terminal(std::string(text));
  std::vector<std::string> lines;
  std::string current;
  std::size_t current_w = 0;
  auto finish = [&] {
    lines.push_back(std::move(current));
    current.clear();
    current_w = 0;
  };
  const std::string_view s(normal);
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Skip a run of white space, then take one word.
    std::size_t at = pos;
    while (at < s.size()) {
      std::size_t next = at;
      if (!term::is_white_space(term::next_code_point(s, next))) break;
      at = next;
    }
    std::size_t end = at;
    while (end < s.size()) {
      std::size_t next = end;
      if (term::is_white_space(term::next_code_point(s, next))) break;
      end = next;
    }
    pos = end;
    // No word after the blanks: the text ended in white space and nothing is left to place.
    if (end == at) break;
    const std::string_view word = s.substr(at, end - at);
    const std::size_t h = term::text_width(word);
    // The 1 is the joining blank: "alpha beta" needs 5 + 1 + 4 = 10 cells, so it stays whole at 10
    // and splits at 9.
    if (h <= width && (current.empty() || current_w + 1 + h <= width)) {
      if (!current.empty()) {
        current += ' ';
        ++current_w;
      }
      current += word;
      current_w += h;
      continue;
    }
    // A word that does not fit starts a new line, even one that will be cut anyway: it never fills
    // up the rest of the current line.
    if (!current.empty()) finish();
    if (h <= width) {
      current.assign(word);
      current_w = h;
      continue;
    }
    // Too wide for any line: cut it into pieces; the last one goes on.
    for (std::size_t p = 0; p < word.size();) {
      const std::size_t start = p;
      const auto cw = static_cast<std::size_t>(term::char_width(term::next_code_point(word, p)));
      // Also runs while the line is still empty, so "中" at width 1 gives an empty line and then
      // "中", still too wide, which fit() replaces with "…".
      if (current_w + cw > width) finish();
      current.append(word.substr(start, p - start));
      current_w += cw;
    }
  }
  if (!current.empty()) finish();
  // Text of white space alone gets here without a line; callers count on at least one.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

Line table_rule_line(const std::vector<std::uint16_t>& widths, std::string_view left, std::string_view middle,
                     std::string_view right, Style style) {
  std::string text(left);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    if (i > 0) text += middle;
    // The 2 stands for the blanks on both sides of a cell: widths 1 and 3 give runs of 3 and 5.
    text += repeat("─", widths[i] + 2u);
  }
  text += right;
  return Line(Span(std::move(text), style));
}

std::vector<Line> render_table_row(const TableRow& cells_text, const std::vector<std::uint16_t>& widths,
                                   const std::vector<ColumnAlignment>& alignments, term::Modifiers modifiers,
                                   Style border) {
  std::vector<std::vector<std::string>> wrapped;
  std::size_t height = 1;
  // Cells beyond the widths are dropped, and a row with fewer cells ends early; layout_table pads
  // its rows beforehand to keep the right border straight.
  for (std::size_t i = 0; i < cells_text.size() && i < widths.size(); ++i) {
    wrapped.push_back(wrap_cell(cells_text[i], widths[i]));
    height = std::max(height, wrapped.back().size());
  }
  std::vector<Line> out;
  for (std::size_t row = 0; row < height; ++row) {
    Line line(Span("│", border));
    for (std::size_t col = 0; col < wrapped.size(); ++col) {
      // A cell with fewer lines than the row gives empty text here, which fit() pads to a blank of
      // full width.
      const std::string_view text =
          row < wrapped[col].size() ? std::string_view(wrapped[col][row]) : std::string_view();
      const ColumnAlignment a = col < alignments.size() ? alignments[col] : ColumnAlignment::None;
      // Borders sit at even span indexes, the cell of column `col` at 2 * col + 1.
      line.spans.emplace_back(" " + fit(text, widths[col], a) + " ", Style{}.with(modifiers));
      line.spans.emplace_back("│", border);
    }
    out.push_back(std::move(line));
  }
  return out;
}

void shrink_widths(std::vector<std::uint16_t>& widths, std::size_t available) {
  auto sum = [&] {
    std::size_t s = 0;
    for (auto w : widths) s += w;
    return s;
  };
  while (sum() > available) {
    std::size_t pick = widths.size();
    for (std::size_t i = 0; i < widths.size(); ++i) {
      // The >= moves the pick to the rightmost of equals: {10, 10} for 15 goes 10 9, 9 9, 9 8, 8
      // 8, 8 7.
      if (widths[i] > 3 && (pick == widths.size() || widths[i] >= widths[pick])) pick = i;
    }
    // Nothing is wider than 3, so the sum may stay above `available`: {5, 5} for 4 ends at {3, 3}.
    if (pick == widths.size()) return;
    --widths[pick];
  }
}

std::vector<Line> layout_table(std::vector<TableRow> rows, std::vector<ColumnAlignment> alignments,
                               std::uint16_t width) {
  std::size_t ncols = 0;
  for (const auto& r : rows) ncols = std::max(ncols, r.size());
  if (ncols == 0) return {};
  for (auto& r : rows) r.resize(ncols);
  // Grown but never cut; entries past the last column are not read.
  alignments.resize(std::max(alignments.size(), ncols), ColumnAlignment::None);
  std::vector<std::uint16_t> widths(ncols, 0);
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < ncols; ++i) widths[i] = std::max(widths[i], cells(r[i]));
  }
  // Two blanks and a border per column, plus the closing border: 2 columns cost 7 cells, leaving
  // 15 of a width of 22.
  const std::size_t overhead = 3 * ncols + 1;
  const std::size_t available = width > overhead ? width - overhead : 0;
  std::size_t natural = 0;
  for (auto w : widths) natural += w;
  // With no room beyond the overhead the columns keep their natural widths, and the table comes
  // out wider than `width`.
  if (overhead < width && natural > available) shrink_widths(widths, available);

  const Style border = term::fg(term::Color::DarkGray);
  std::vector<Line> out;
  out.push_back(table_rule_line(widths, "┌", "┬", "┐", border));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto lines = render_table_row(rows[i], widths, alignments,
                                  i == 0 ? term::Modifiers(term::Modifier::Bold) : term::Modifiers(), border);
    out.insert(out.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    // Drawn even when the first row is the only one, so a single row of one-line cells makes 4
    // lines.
    if (i == 0) out.push_back(table_rule_line(widths, "├", "┼", "┤", border));
  }
  out.push_back(table_rule_line(widths, "└", "┴", "┘", border));
  return out;
}

}  // namespace corvane::tui
