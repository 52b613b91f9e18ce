/*
 * Keeps a bounded queue of output lines, repairing and shortening each before it is stored, and
 * prints the buffer's state for diagnosis.
 */
#include "util/line_buffer.h"

#include <fmt/format.h>

#include "util/text.h"
#include "util/utf8.h"

namespace corvane::util {
namespace {

constexpr std::size_t kCutAt = 4080;
constexpr std::string_view kTruncated = " \u2026 (truncated)";
// The suffix is 16 bytes in UTF-8, three of them the ellipsis, so a cut line has at most 4080 + 16
// = 4096.
static_assert(kCutAt + kTruncated.size() == LineBuffer::kMaxLineBytes);

}  // namespace

void LineBuffer::push_line(std::string line) {
  dirty = true;
  // Zero must leave here: the size test below would call pop_front on an empty deque.
  if (cap == 0) return;
  // Repair comes before the length check because U+FFFD takes three bytes and can lengthen the
  // line.
  if (!is_valid_utf8(line)) line = decode_lossy(line);
  if (line.size() > kMaxLineBytes) line = truncate_with_suffix(line, kCutAt, kTruncated);
  if (lines.size() >= cap) lines.pop_front();
  lines.push_back(std::move(line));
}

std::string debug_string(const LineBuffer& buffer) {
  std::string lines;
  for (const auto& line : buffer.lines) {
    // Even an empty line adds its two quotes, so this is empty only before the first entry.
    if (!lines.empty()) lines += ", ";
    lines += '"';
    for (char c : line) {
      if (c == '"' || c == '\\') lines += '\\';
      lines += c;
    }
    lines += '"';
  }
  const std::string status = std::holds_alternative<PtyRunning>(buffer.status)
                                 ? std::string("Running")
                                 : fmt::format("Exited({})", std::get<PtyExited>(buffer.status).code);
  return fmt::format("LineBuffer {{ lines: [{}], cap: {}, status: {}, dirty: {} }}", lines, buffer.cap, status,
                     buffer.dirty);
}

}  // namespace corvane::util
