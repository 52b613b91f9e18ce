/*
 * Notes the byte offset at which each character starts, then slides a window over those offsets
 * and cuts the text by bytes, so no cut falls inside a character.
 */
#include "vector/chunk.h"

#include <algorithm>

#include "util/text.h"
#include "util/utf8.h"
#include "vector/metadata.h"

namespace corvane::vector::chunk {

std::vector<std::string> split(std::string_view text) {
  // Where each character starts, so that windows are cut by position.
  std::vector<std::size_t> starts;
  starts.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    // At least one byte is taken, so the scan ends even for a reported length of 0.
    at += std::max<std::size_t>(1, util::sequence_length(text, at));
  }
  const std::size_t n = starts.size();
  std::vector<std::string> out;
  constexpr std::size_t kStep = kChunkChars - kChunkOverlap;
  for (std::size_t start = 0; start < n; start += kStep) {
    const std::size_t end = std::min(start + kChunkChars, n);
    const std::size_t from = starts[start];
    const std::size_t to = end == n ? text.size() : starts[end];
    const std::string_view window = util::trim_whitespace(text.substr(from, to - from));
    if (!window.empty()) out.emplace_back(window);
    // The window that reaches the end is the last: 1800 characters give windows at 0 and 800, not
    // a third at 1600 holding only overlap.
    if (start + kChunkChars >= n) break;
  }
  return out;
}

}  // namespace corvane::vector::chunk
