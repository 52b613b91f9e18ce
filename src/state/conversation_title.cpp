/*
 * Makes short conversation titles and prepares the text a model is asked to title.
 * provisional_title collapses a message's white space and leaves the final cut to clamp_title;
 * both measure with prefix_bytes, so no character is split. For the model, title_pairs picks the
 * rows that matter within a byte budget, enough_for_title judges whether they suffice, and
 * title_prompt wraps them in the request. The functions share no state.
 */
#include "state/conversation_title.h"

#include <algorithm>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::state {
namespace {

// Byte length of the first `chars` characters of `text` (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t end = 0;
  // Each round takes one lead byte and then its continuation bytes. For "éa" and one character,
  // end goes to 1, which is inside the é, and then to 2.
  for (std::size_t n = 0; n < chars && end < text.size(); ++n) {
    ++end;
    while (end < text.size() && !util::is_char_boundary(text, end)) ++end;
  }
  return end;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (util::is_char_boundary(text, i)) ++count;
  }
  return count;
}

}  // namespace

std::optional<std::string> provisional_title(std::string_view text) {
  std::string buffer;
  buffer.reserve(kTitleMaxChars + 1);
  std::size_t chars = 0;
  // At exactly 60 characters one more word is still taken, so that clamp_title sees the text run
  // on. If the sixth word ends at 60 and more follows, the clamp cuts back to the blank before
  // that word, leaving 50.
  while (!text.empty() && chars <= kTitleMaxChars) {
    if (std::size_t blank = util::whitespace_length(text)) {
      text.remove_prefix(blank);
      continue;
    }
    std::size_t word_end = 0;
    while (word_end < text.size() && util::whitespace_length(text.substr(word_end)) == 0) {
      ++word_end;
      while (word_end < text.size() && !util::is_char_boundary(text, word_end)) ++word_end;
    }
    const std::string_view word = text.substr(0, word_end);
    text.remove_prefix(word_end);
    if (!buffer.empty()) {
      buffer += ' ';
      ++chars;
    }
    // Bounds what one unbroken word can add: a word of 100 letters contributes 60.
    const std::string_view kept = word.substr(0, prefix_bytes(word, kTitleMaxChars));
    buffer += kept;
    chars += char_count(kept);
  }
  if (buffer.empty()) return std::nullopt;
  return clamp_title(buffer);
}

std::string clamp_title(std::string_view text) {
  const std::string_view trimmed = util::trim_whitespace(text);
  const std::size_t cut = prefix_bytes(trimmed, kTitleMaxChars);
  if (cut == trimmed.size()) return std::string(trimmed);
  const std::string_view head = trimmed.substr(0, cut);
  // Only the first 60 characters are searched, so a word ending right at the cut is dropped too.
  // Trimmed text does not start with a blank, so something is always left before it.
  const std::size_t blank = head.rfind(' ');
  return std::string(blank == std::string_view::npos ? head : head.substr(0, blank));
}

std::vector<TitlePair> title_pairs(const ui::ChatRows& rows) {
  std::vector<TitlePair> pairs;
  std::size_t left = kTitleTranscriptBytes;
  for (const auto& row : rows) {
    if (left == 0) break;
    if (row.compacted) continue;
    std::string_view role;
    if (row.role == ui::MessageRole::User) role = "user";
    if (row.role == ui::MessageRole::Agent) role = "assistant";
    if (role.empty()) continue;
    std::size_t cut = std::min(left, row.content.size());
    while (cut < row.content.size() && !util::is_char_boundary(row.content, cut)) --cut;
    pairs.push_back({role, row.content.substr(0, cut)});
    // A cut text ends the transcript even if stepping back to a boundary left a byte or two of
    // budget; otherwise a later row could follow a gap.
    left = cut < row.content.size() ? 0 : left - cut;
  }
  return pairs;
}

namespace {

// Both overloads share this loop. An empty role counts for nothing, and order does not matter: a
// reply that comes first counts once a user entry follows.
template <class Entries, class RoleOf>
bool enough_of(const Entries& entries, RoleOf role_of) {
  std::size_t users = 0;
  bool replied = false;
  for (const auto& entry : entries) {
    const std::string_view role = role_of(entry);
    if (role == "user") ++users;
    if (role == "assistant") replied = true;
    if (users >= 2 || (users >= 1 && replied)) return true;
  }
  return false;
}

}  // namespace

bool enough_for_title(std::span<const TitlePair> pairs) {
  return enough_of(pairs, [](const TitlePair& pair) { return pair.role; });
}

// Applies the row filter of title_pairs without copying text or counting bytes. It can therefore
// say yes where the pairs say no: an opening message of 32 KiB uses up the budget, and the reply
// after it yields no pair.
bool enough_for_title(const ui::ChatRows& rows) {
  return enough_of(rows, [](const ui::ChatMessage& row) -> std::string_view {
    if (row.compacted) return {};
    if (row.role == ui::MessageRole::User) return "user";
    if (row.role == ui::MessageRole::Agent) return "assistant";
    return {};
  });
}

std::string title_prompt(std::span<const TitlePair> pairs) {
  std::string transcript;
  for (const auto& pair : pairs) {
    if (!transcript.empty()) transcript += '\n';
    transcript += pair.role;
    transcript += ": ";
    transcript += pair.text;
    transcript += '\n';
  }
  // The 60 here is plain text, not built from kTitleMaxChars, so the two have to be changed
  // together.
  return "Given this conversation (it may contain only the user's opening message), generate a short, descriptive "
         "title (max 60 characters).\n"
         "The title should capture the main topic or task discussed.\n"
         "Respond with ONLY the title — no quotes, no explanation.\n"
         "\n"
         "Conversation:\n" +
         transcript +
         "\n"
         "\n"
         "Title:";
}

}  // namespace corvane::state
