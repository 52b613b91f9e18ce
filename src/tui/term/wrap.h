// The one paragraph wrapper: splits lines of styled text into screen rows
// of at most a given width. Drawing and measuring both go through it, so a
// line count always equals the rows drawn. Pure; any thread.
//
// Word wrap fills each row greedily with whole words; the blanks where a
// row is broken are dropped, and a word wider than the row is cut between
// graphemes. With trimming, the blanks leading a line are dropped too.
// Without wrapping, every line is one row cut at the width. Zero-width
// graphemes (control characters) take no cell and are not drawn. A wide
// grapheme wider than the whole row gets a row of its own, which shows
// empty. Every line gives at least one row, an empty line an empty row.
// A tab becomes the blanks up to the next multiple of kTabWidth cells,
// counted from the start of its line, so code keeps its indentation.
//
// Word wrap reads a line only as far as its next decision needs (a word
// is measured up to one cell past the width), so a text kept wrapped can
// be wrapped again from any row on: see wrap_line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "tui/term/styled_text.h"

namespace corvane::tui::term {

struct Wrap {
  bool trim = false;
};

inline constexpr std::size_t kTabWidth = 8;

// One grapheme of a row with the style of its span.
struct StyledGrapheme {
  std::string_view symbol;
  Style style;
  std::uint8_t width = 1;
};

// Called once per row: its graphemes, its width in cells and the line's
// alignment. The views point into `lines`.
using RowSink = std::function<void(std::span<const StyledGrapheme> row, std::size_t width, Alignment alignment)>;

// A run of a line's text in one style; the runs one after another are the
// line's text, and offsets into a line count bytes of that text.
struct TextRun {
  std::string_view text;
  Style style;
};

// Where a row of a word-wrapped line starts: its first byte, the line's
// column there modulo kTabWidth (a tab's width depends on it), and whether
// the row begins among the blanks that lead the line.
struct RowStart {
  std::size_t offset = 0;
  std::uint8_t tab_column = 0;
  bool leading = true;
  [[nodiscard]] bool operator==(const RowStart&) const = default;
};

// One row of a word-wrapped line. This row and every row before it were
// made from the line's bytes before `horizon` alone.
struct WrappedRow {
  std::span<const StyledGrapheme> graphemes;
  std::size_t width = 0;
  RowStart start;
  std::size_t horizon = 0;
};

// Word-wraps one line from `from`: the line's start (the default), or the
// start of a row it gave before that is not `leading`, with the bytes
// before that row as they were; the rows from there on are the rows
// wrapping the whole line gives. The sink returns false to stop.
void wrap_line(std::span<const TextRun> runs, std::uint16_t width, bool trim, RowStart from,
               const std::function<bool(const WrappedRow&)>& sink);

// REQUIRES: `lines` outlives the call. width 0 gives one empty row per line.
void wrap_rows(std::span<const Line> lines, std::uint16_t width, std::optional<Wrap> wrap, const RowSink& sink);

// The number of rows wrap_rows produces.
[[nodiscard]] std::size_t count_rows(std::span<const Line> lines, std::uint16_t width, std::optional<Wrap> wrap);

// One row as a line of its own: neighbouring graphemes of one style share
// a span. Drawn unwrapped at the width it was cut for, it fills the same
// cells as the row.
[[nodiscard]] Line row_line(std::span<const StyledGrapheme> row, Alignment alignment);
// The rows of wrap_rows as lines, for text kept wrapped and drawn a few
// rows at a time.
[[nodiscard]] Text wrapped_lines(std::span<const Line> lines, std::uint16_t width, std::optional<Wrap> wrap);

}  // namespace corvane::tui::term
