// Removes the invisible characters that make terminals miscount widths
// before chat text is drawn: the zero-width joiner and non-joiner, the
// text and emoji presentation selectors and the combining keycap.
// Pure; any thread.
#pragma once

#include <string>

namespace corvane::tui {

// The text without U+200C, U+200D, U+FE0E, U+FE0F and U+20E3. A text with
// no byte 0xE2 or 0xEF cannot hold any of them and comes back as the same
// string (moved through, never copied).
[[nodiscard]] std::string normalize_for_terminal(std::string text);

}  // namespace corvane::tui
