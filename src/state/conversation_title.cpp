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

}  // namespace corvane::state
