// The text rules of conversation titles: the provisional title made from a
// user's first message, and the cut every title goes through. Lengths count
// characters (Unicode scalar values), never bytes. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::state {

inline constexpr std::size_t kTitleMaxChars = 60;

// The message's words (split at Unicode white space, each cut to 60
// characters) joined by single blanks, taking words only until the text
// passes 60 characters, then clamped; none when the text holds no word.
[[nodiscard]] std::optional<std::string> provisional_title(std::string_view text);

// Trimmed; past 60 characters, the first 60 cut back to before their last
// U+0020 (all 60 when there is none). No ellipsis.
[[nodiscard]] std::string clamp_title(std::string_view text);

}  // namespace corvane::state
