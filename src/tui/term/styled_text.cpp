/*
 * Measures a line by adding up the text_width of each span's content.
 */
#include "tui/term/styled_text.h"

#include "tui/term/unicode.h"

namespace corvane::tui::term {

std::size_t Line::width() const {
  std::size_t total = 0;
  for (const auto& span : spans) total += text_width(span.content);
  return total;
}

}  // namespace corvane::tui::term
