// Removes the invisible characters that make terminals miscount widths
// before chat text is drawn: the zero-width joiner and non-joiner, the
// text and emoji presentation selectors and the combining keycap.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tui {

// The text without U+200C, U+200D, U+FE0E, U+FE0F and U+20E3. A text with
// no byte 0xE2 or 0xEF cannot hold any of them and comes back as the same
// string (moved through, never copied).
[[nodiscard]] std::string normalize_for_terminal(std::string text);
// The same, appended to `out`, for a text kept as drawn and edited a part
// at a time: the offsets in `text` of the characters taken out (3 bytes
// each) are appended to `removed`.
void normalize_for_terminal(std::string_view text, std::string& out, std::vector<std::size_t>& removed);

}  // namespace corvane::tui
