#include "state/conversation_title.h"

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::state {
namespace {

// Byte length of the first `chars` characters of `text` (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
  std::size_t end = 0;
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
  const std::size_t blank = head.rfind(' ');
  return std::string(blank == std::string_view::npos ? head : head.substr(0, blank));
}

std::vector<TitlePair> title_pairs(const ui::ChatRows& rows) {
  std::vector<TitlePair> pairs;
  for (const auto& row : rows) {
    if (row.compacted) continue;
    if (row.role == ui::MessageRole::User) pairs.push_back({"user", row.content});
    if (row.role == ui::MessageRole::Agent) pairs.push_back({"assistant", row.content});
  }
  return pairs;
}

bool enough_for_title(std::span<const TitlePair> pairs) {
  std::size_t users = 0;
  bool replied = false;
  for (const auto& pair : pairs) {
    if (pair.role == "user") ++users;
    if (pair.role == "assistant") replied = true;
  }
  return users >= 1 && (users >= 2 || replied);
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
