/*
 * Splits, converts and measures text byte by byte, with "\n" as the only line separator. The
 * functions keep no state, and those returning views point into the caller's text, which must
 * outlive them.
 */
#include "content/text_lines.h"

#include <algorithm>

namespace corvane::content {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // "a\n\nb" gives "a", "" and "b"; for "a\n" start reaches 2, the size, and no empty line
  // follows.
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string_view without_cr(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool uses_crlf(std::string_view text) {
  const std::size_t lf = text.find('\n');
  // The lf > 0 test keeps a text that begins with "\n" from being read before its start.
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r';
}

std::string to_crlf(std::string_view text) {
  std::string out;
  // Room for one added byte per 16; text with shorter lines just makes the string grow.
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

bool looks_binary(std::string_view bytes) { return bytes.substr(0, 8192).find('\0') != std::string_view::npos; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string count_of(std::size_t n, std::string_view noun) {
  std::string out = std::to_string(n);
  out += ' ';
  out += noun;
  if (n != 1) out += 's';
  return out;
}

std::size_t line_of_offset(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  return 1 +
         static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

}  // namespace corvane::content
