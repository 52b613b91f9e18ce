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

// A grapheme of a line with the byte it starts at and the column before it.
struct Item {
  StyledGrapheme g;
  std::size_t offset = 0;
  std::size_t column = 0;
  bool blank = false;
};

// A line's graphemes from a row start on, decoded only as far as they are
// looked at: tabs widened to their stops, zero-width graphemes left out.
class Graphemes {
 public:
  Graphemes(std::span<const TextRun> runs, RowStart from)
      : runs_(runs), column_(from.tab_column), end_(from.offset), horizon_(from.offset) {
    while (run_ < runs_.size() && from.offset >= base_ + runs_[run_].text.size()) base_ += runs_[run_++].text.size();
    if (run_ < runs_.size()) it_ = GraphemeIterator(runs_[run_].text.substr(from.offset - base_));
  }

  // The k-th grapheme not yet taken; null past the line's end. The
  // pointer lasts until the next call.
  const Item* peek(std::size_t k = 0) {
    while (ahead_.size() - head_ <= k)
      if (!decode()) return nullptr;
    return &ahead_[head_ + k];
  }
  Item take() {
    Item item = ahead_[head_++];
    if (head_ == ahead_.size()) ahead_.clear(), head_ = 0;
    return item;
  }
  // Where the next grapheme starts; the line's end past the last one.
  std::size_t next_offset() {
    const Item* item = peek();
    return item != nullptr ? item->offset : end_;
  }
  // The end of what was read so far.
  [[nodiscard]] std::size_t horizon() const { return horizon_; }

 private:
  bool decode() {
    while (run_ < runs_.size()) {
      Grapheme g;
      if (!it_.next(g)) {
        base_ += runs_[run_].text.size();
        if (++run_ < runs_.size()) it_ = GraphemeIterator(runs_[run_].text);
        continue;
      }
      const std::size_t offset = base_ + static_cast<std::size_t>(g.text.data() - runs_[run_].text.data());
      end_ = offset + g.text.size();
      horizon_ = end_ + 4;  // a grapheme ends where the code point after it does not join it
      const Style style = runs_[run_].style;
      if (g.text == "\t") {
        for (std::size_t n = kTabWidth - column_ % kTabWidth; n > 0; --n)
          ahead_.push_back({{" ", style, 1}, offset, column_++, true});
        return true;
      }
      if (g.width == 0) continue;
      StyledGrapheme item{g.text, style, g.width};
      ahead_.push_back({item, offset, column_, is_blank(item)});
      column_ += g.width;
      return true;
    }
    return false;
  }

  std::span<const TextRun> runs_;
  std::size_t run_ = 0;
  std::size_t base_ = 0;  // the offset of run_'s first byte
  GraphemeIterator it_{std::string_view()};
  std::vector<Item> ahead_;
  std::size_t head_ = 0;
  std::size_t column_;
  std::size_t end_;
  std::size_t horizon_;
};

using WrappedSink = std::function<bool(const WrappedRow&)>;

// The row being filled; emit() hands it to the sink and says whether the
// sink wants more.
class RowBuilder {
 public:
  RowBuilder(std::uint16_t width, Graphemes& source, RowStart from, const WrappedSink& sink)
      : width_(width), source_(source), from_(from), first_(from.leading), sink_(sink) {}

  [[nodiscard]] bool empty() const { return row_.empty(); }
  [[nodiscard]] std::size_t width() const { return width_; }
  [[nodiscard]] bool fits(std::size_t cells) const { return used_ + cells <= width_; }
  void push(const Item& item) {
    if (row_.empty()) start_ = {item.offset, static_cast<std::uint8_t>(item.column % kTabWidth), first_ || item.blank};
    row_.push_back(item.g);
    used_ += item.g.width;
  }
  [[nodiscard]] bool emit() {
    // Only a line's first row can be empty; any other is never wrapped from.
    if (row_.empty()) start_ = first_ ? from_ : RowStart{source_.next_offset(), 0, true};
    first_ = false;
    const bool more = sink_(WrappedRow{row_, used_, start_, source_.horizon()});
    row_.clear();
    used_ = 0;
    return more;
  }
  // Takes graphemes while `more` holds for the next one, starting new rows
  // as they fill.
  template <class More>
  [[nodiscard]] bool pour(More more) {
    for (const Item* next = source_.peek(); next != nullptr && more(*next); next = source_.peek()) {
      const Item item = source_.take();
      if (!empty() && !fits(item.g.width) && !emit()) return false;
      push(item);
    }
    return true;
  }

 private:
  std::uint16_t width_;
  Graphemes& source_;
  RowStart from_;
  bool first_;
  const WrappedSink& sink_;
  std::vector<StyledGrapheme> row_;
  std::size_t used_ = 0;
  RowStart start_;
};

// Fills rows greedily with whole words. A word is measured only up to one
// cell past the row's width and blanks only up to the width: no decision
// needs more, so what a row depends on ends close after it.
void wrap_words(Graphemes& source, bool trim, bool line_start, RowBuilder& row) {
  const auto blank = [](const Item& item) { return item.blank; };
  const auto word_part = [](const Item& item) { return !item.blank; };
  std::vector<Item> blanks;
  while (source.peek() != nullptr) {
    blanks.clear();
    std::size_t blank_cells = 0;  // past the width: more than the width
    if (line_start) {
      if (trim) {
        while (const Item* next = source.peek()) {
          if (!blank(*next)) break;
          (void)source.take();
        }
      } else if (!row.pour(blank)) {
        return;
      }
    } else {
      while (const Item* next = source.peek()) {
        if (!blank(*next)) break;
        const Item item = source.take();
        if (blank_cells <= row.width()) blank_cells += item.g.width, blanks.push_back(item);
      }
    }
    std::size_t word_count = 0;
    std::size_t word_cells = 0;  // past the width: more than the width
    for (const Item* next = source.peek(); next != nullptr && !blank(*next) && word_cells <= row.width();
         next = source.peek(++word_count))
      word_cells += next->g.width;

    if (line_start) {
      line_start = false;
    } else if (word_count == 0) {
      // Trailing blanks: as many as fit on the row.
      for (const auto& item : blanks) {
        if (!row.fits(item.g.width)) break;
        row.push(item);
      }
      break;
    } else if (row.fits(blank_cells + word_cells)) {
      for (const auto& item : blanks) row.push(item);
      for (; word_count > 0; --word_count) row.push(source.take());
      continue;
    } else if (word_cells > row.width() && row.fits(blank_cells + source.peek()->g.width)) {
      // A word no row can hold starts where it is and is cut.
      for (const auto& item : blanks) row.push(item);
      if (!row.pour(word_part)) return;
      continue;
    } else if (!row.empty()) {
      if (!row.emit()) return;  // the blanks at the break go
    }
    if (word_count == 0) continue;
    if (!row.fits(word_cells) && !row.empty() && !row.emit()) return;
    if (!row.pour(word_part)) return;
  }
  (void)row.emit();
}

}  // namespace

void wrap_line(std::span<const TextRun> runs, std::uint16_t width, bool trim, RowStart from, const WrappedSink& sink) {
  Graphemes source(runs, from);
  RowBuilder row(width, source, from, sink);
  if (width == 0) {
    (void)row.emit();
    return;
  }
  wrap_words(source, trim, from.leading, row);
}

void wrap_rows(std::span<const Line> lines, std::uint16_t width, std::optional<Wrap> wrap, const RowSink& sink) {
  std::vector<TextRun> runs;
  for (const auto& line : lines) {
    const Alignment alignment = line.alignment.value_or(Alignment::Left);
    if (wrap) {
      runs.clear();
      for (const auto& span : line.spans) runs.push_back({span.content, span.style});
      wrap_line(runs, width, wrap->trim, RowStart{}, [&](const WrappedRow& row) {
        sink(row.graphemes, row.width, alignment);
        return true;
      });
      continue;
    }
    // Unwrapped: one row, cut at the width.
    std::vector<StyledGrapheme> row;
    std::size_t used = 0;
    if (width != 0) {
      for (const auto& g : graphemes_of(line)) {
        if (used + g.width > width) break;
        row.push_back(g);
        used += g.width;
      }
    }
    sink(row, used, alignment);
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
