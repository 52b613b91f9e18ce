// Tables of rendered Markdown: columns measured, shrunk to the width one
// cell at a time (never below 3 cells), cells wrapped at word boundaries
// and fitted by their alignment, with box-drawing borders. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/markdown_events.h"
#include "tui/term/styled_text.h"

namespace corvane::tui {

using TableRow = std::vector<std::string>;

// The cell's lines at `width` cells: words joined greedily with one blank,
// a word wider than the column cut between characters. Never empty.
[[nodiscard]] std::vector<std::string> wrap_cell(std::string_view text, std::uint16_t width);

// left, then per column "─" × (width + 2) with `middle` between columns, then right.
[[nodiscard]] term::Line table_rule_line(const std::vector<std::uint16_t>& widths, std::string_view left,
                                         std::string_view middle, std::string_view right, term::Style style);

// The lines of one row: borders in `border`, each cell " {} " with `modifiers`.
[[nodiscard]] std::vector<term::Line> render_table_row(const TableRow& cells, const std::vector<std::uint16_t>& widths,
                                                       const std::vector<ColumnAlignment>& alignments,
                                                       term::Modifiers modifiers, term::Style border);

// Narrows the widest column wider than 3 (the rightmost of equals), one
// cell at a time, until the widths fit `available` or none is wider than 3.
void shrink_widths(std::vector<std::uint16_t>& widths, std::size_t available);

// The whole table at `width`: top rule, the first row in bold, a rule,
// the other rows, bottom rule. Nothing for a table without cells.
[[nodiscard]] std::vector<term::Line> layout_table(std::vector<TableRow> rows, std::vector<ColumnAlignment> alignments,
                                                   std::uint16_t width);

}  // namespace corvane::tui
