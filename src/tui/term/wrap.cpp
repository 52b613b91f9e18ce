#include "tui/term/wrap.h"

#include <vector>

#include "tui/term/unicode.h"

namespace corvane::tui::term {
namespace {

bool is_blank(const StyledGrapheme& g) {
  std::size_t pos = 0;
  const char32_t c = next_code_point(g.symbol, pos);
  return pos == g.symbol.size() && is_break_space(c);
}

std::vector<StyledGrapheme> graphemes_of(const Line& line) {
  std::vector<StyledGrapheme> out;
  std::size_t column = 0;
  for (const auto& span : line.spans) {
    GraphemeIterator it(span.content);
    for (Grapheme g; it.next(g);) {
      if (g.text == "\t") {
        for (std::size_t n = kTabWidth - column % kTabWidth; n > 0; --n) out.push_back({" ", span.style, 1});
        column += kTabWidth - column % kTabWidth;
      } else if (g.width > 0) {
        out.push_back({g.text, span.style, g.width});
        column += g.width;
      }
    }
  }
  return out;
}

class RowBuilder {
 public:
  RowBuilder(std::uint16_t width, Alignment alignment, const RowSink& sink)
      : width_(width), alignment_(alignment), sink_(sink) {}

  [[nodiscard]] bool empty() const { return row_.empty(); }
  [[nodiscard]] std::size_t width() const { return width_; }
  [[nodiscard]] std::size_t used() const { return used_; }
  [[nodiscard]] bool fits(std::size_t cells) const { return used_ + cells <= width_; }
  void push(const StyledGrapheme& g) {
    row_.push_back(g);
    used_ += g.width;
  }
  void emit() {
    sink_(row_, used_, alignment_);
    row_.clear();
    used_ = 0;
  }
  // Pours graphemes one by one, starting new rows as they fill.
  void pour(std::span<const StyledGrapheme> gs) {
    for (const auto& g : gs) {
      if (!empty() && !fits(g.width)) emit();
      push(g);
    }
  }

 private:
  std::uint16_t width_;
  Alignment alignment_;
  const RowSink& sink_;
  std::vector<StyledGrapheme> row_;
  std::size_t used_ = 0;
};

std::size_t cells_of(std::span<const StyledGrapheme> gs) {
  std::size_t n = 0;
  for (const auto& g : gs) n += g.width;
  return n;
}

void wrap_words(const std::vector<StyledGrapheme>& gs, bool trim, RowBuilder& row) {
  std::size_t i = 0;
  const std::size_t n = gs.size();
  bool line_start = true;
  while (i < n) {
    std::size_t ws_end = i;
    while (ws_end < n && is_blank(gs[ws_end])) ++ws_end;
    std::size_t word_end = ws_end;
    while (word_end < n && !is_blank(gs[word_end])) ++word_end;
    const std::span<const StyledGrapheme> blanks(gs.data() + i, ws_end - i);
    const std::span<const StyledGrapheme> word(gs.data() + ws_end, word_end - ws_end);
    i = word_end;

    if (line_start) {
      line_start = false;
      if (!trim) row.pour(blanks);
    } else if (word.empty()) {
      // Trailing blanks: as many as fit on the row.
      for (const auto& g : blanks) {
        if (!row.fits(g.width)) break;
        row.push(g);
      }
      break;
    } else if (row.fits(cells_of(blanks) + cells_of(word))) {
      for (const auto& g : blanks) row.push(g);
      for (const auto& g : word) row.push(g);
      continue;
    } else if (cells_of(word) > row.width() && row.fits(cells_of(blanks) + word.front().width)) {
      // A word no row can hold starts where it is and is cut.
      for (const auto& g : blanks) row.push(g);
      row.pour(word);
      continue;
    } else if (!row.empty()) {
      row.emit();  // the blanks at the break go
    }
    if (word.empty()) continue;
    if (!row.fits(cells_of(word)) && !row.empty()) row.emit();
    row.pour(word);
  }
}

}  // namespace

void wrap_rows(std::span<const Line> lines, std::uint16_t width, std::optional<Wrap> wrap, const RowSink& sink) {
  for (const auto& line : lines) {
    const Alignment alignment = line.alignment.value_or(Alignment::Left);
    RowBuilder row(width, alignment, sink);
    if (width == 0) {
      row.emit();
      continue;
    }
    const auto gs = graphemes_of(line);
    if (!wrap) {
      for (const auto& g : gs) {
        if (!row.fits(g.width)) break;
        row.push(g);
      }
    } else {
      wrap_words(gs, wrap->trim, row);
    }
    row.emit();
  }
}

std::size_t count_rows(std::span<const Line> lines, std::uint16_t width, std::optional<Wrap> wrap) {
  std::size_t n = 0;
  wrap_rows(lines, width, wrap, [&n](std::span<const StyledGrapheme>, std::size_t, Alignment) { ++n; });
  return n;
}

Line row_line(std::span<const StyledGrapheme> row, Alignment alignment) {
  Line line;
  for (const auto& g : row) {
    if (line.spans.empty() || line.spans.back().style != g.style) line.spans.emplace_back(std::string(), g.style);
    line.spans.back().content += g.symbol;
  }
  if (alignment != Alignment::Left) line.alignment = alignment;
  return line;
}

Text wrapped_lines(std::span<const Line> lines, std::uint16_t width, std::optional<Wrap> wrap) {
  Text out;
  wrap_rows(lines, width, wrap, [&out](std::span<const StyledGrapheme> row, std::size_t, Alignment alignment) {
    out.push_back(row_line(row, alignment));
  });
  return out;
}

}  // namespace corvane::tui::term
