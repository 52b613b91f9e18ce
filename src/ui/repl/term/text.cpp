/*
 * Sums the text_width() of a line's spans, so an empty line measures 0.
 */
#include "ui/repl/term/text.h"

#include "ui/repl/term/unicode.h"

namespace corvane::ui::repl::term {

std::size_t Line::width() const {
  std::size_t total = 0;
  for (const auto& span : spans) total += text_width(span.content);
  return total;
}

}  // namespace corvane::ui::repl::term
