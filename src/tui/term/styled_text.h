// Styled text to draw: a span is a text with one style, a line a row of
// spans with an optional alignment. Plain values; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tui/term/style.h"

namespace corvane::tui::term {

enum class Alignment { Left, Center, Right };

struct Span {
  std::string content;
  Style style;

  Span() = default;
  Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}  // NOLINT: text converts
  Span(const char* text, Style s = {}) : content(text), style(s) {}             // NOLINT
  [[nodiscard]] bool operator==(const Span&) const = default;
};

struct Line {
  std::vector<Span> spans;
  std::optional<Alignment> alignment;  // none: the paragraph's (left)

  Line() = default;
  Line(std::vector<Span> s) : spans(std::move(s)) {}       // NOLINT: spans convert
  Line(Span s) { spans.push_back(std::move(s)); }          // NOLINT
  Line(std::string text) : Line(Span(std::move(text))) {}  // NOLINT
  Line(const char* text) : Line(Span(text)) {}             // NOLINT

  // Cells the line takes unwrapped.
  [[nodiscard]] std::size_t width() const;
  [[nodiscard]] bool operator==(const Line&) const = default;
};

using Text = std::vector<Line>;

}  // namespace corvane::tui::term
