// Counting and cutting UTF-8 text by characters (code points), for the
// terminal UI's limits that are given in characters rather than cells.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::tui {

[[nodiscard]] std::size_t char_count(std::string_view text);
// The first `n` characters (the whole text when shorter).
[[nodiscard]] std::string_view first_chars(std::string_view text, std::size_t n);
// The last `n` characters (the whole text when shorter).
[[nodiscard]] std::string_view last_chars(std::string_view text, std::size_t n);
// The first `limit` - 1 characters and "…" when the text has more than
// `limit` characters, else the text.
[[nodiscard]] std::string ellipsize(std::string_view text, std::size_t limit);
// True when the text holds a Unicode White_Space character.
[[nodiscard]] bool has_white_space(std::string_view text);

}  // namespace corvane::tui
