// Finding a sequence in a longer one (bytes in a text, lines in a file) in
// time linear in both lengths, by Knuth, Morris and Pratt: the standard
// library's find compares anew at every start, so a needle of many "a"
// before a "b" in a text of "a" costs their lengths multiplied. Pure.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace corvane::util {

// Where `needle` starts in `text`, left to right, each match starting after
// the one before ends, at most `max_matches` of them. An empty needle
// matches nowhere.
template <class T>
[[nodiscard]] std::vector<std::size_t> match_starts(std::span<const T> text, std::span<const T> needle,
                                                    std::size_t max_matches = static_cast<std::size_t>(-1)) {
  std::vector<std::size_t> starts;
  const std::size_t m = needle.size();
  if (m == 0 || m > text.size() || max_matches == 0) return starts;
  // border[i]: the length of the longest proper prefix of needle[0..i] that
  // is also its suffix.
  std::vector<std::size_t> border(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && !(needle[i] == needle[k])) k = border[k - 1];
    if (needle[i] == needle[k]) ++k;
    border[i] = k;
  }
  for (std::size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && !(text[i] == needle[k])) k = border[k - 1];
    if (text[i] == needle[k]) ++k;
    if (k == m) {
      starts.push_back(i + 1 - m);
      if (starts.size() == max_matches) break;
      k = 0;  // the next match starts after this one
    }
  }
  return starts;
}

[[nodiscard]] inline std::vector<std::size_t> match_starts(std::string_view text, std::string_view needle) {
  return match_starts<char>(std::span<const char>(text.data(), text.size()),
                            std::span<const char>(needle.data(), needle.size()));
}

}  // namespace corvane::util
