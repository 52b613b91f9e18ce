// The text rules of conversation titles: the provisional title made from a
// user's first message, the cut every title goes through, and the prompt
// that asks a model for the definitive title. Lengths count characters
// (Unicode scalar values), never bytes. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat_rows.h"

namespace corvane::state {

inline constexpr std::size_t kTitleMaxChars = 60;

// The message's words (split at Unicode white space, each cut to 60
// characters) joined by single blanks, taking words only until the text
// passes 60 characters, then clamped; none when the text holds no word.
[[nodiscard]] std::optional<std::string> provisional_title(std::string_view text);

// Trimmed; past 60 characters, the first 60 cut back to before their last
// U+0020 (all 60 when there is none). No ellipsis.
[[nodiscard]] std::string clamp_title(std::string_view text);

// One entry of the transcript a title is asked for.
struct TitlePair {
  std::string_view role;  // "user" or "assistant"
  std::string text;
  [[nodiscard]] bool operator==(const TitlePair&) const = default;
};

// How much of the chat's text the title is asked from: its opening says
// what it is about, and a long chat whole would only cost a request the
// size of the conversation (or one over the model's context) every turn
// until a title comes.
inline constexpr std::size_t kTitleTranscriptBytes = 32 * 1024;

// The user and agent rows that are not compacted, in chat order; every
// other row (notices, tool rows, summaries) is left out. Their texts
// together stop at kTitleTranscriptBytes: the text that reaches it is cut
// at a character boundary, and the pairs after it are left out.
[[nodiscard]] std::vector<TitlePair> title_pairs(const ui::ChatRows& rows);
// Whether the chat says enough to title it: at least one user entry, and a
// reply or a second user entry.
[[nodiscard]] bool enough_for_title(std::span<const TitlePair> pairs);
// The same over all the rows title_pairs would take, however long.
[[nodiscard]] bool enough_for_title(const ui::ChatRows& rows);
// The fixed request for a title of at most 60 characters around the
// transcript ("role: text" lines separated by empty lines, ending with a
// line feed).
[[nodiscard]] std::string title_prompt(std::span<const TitlePair> pairs);

}  // namespace corvane::state
