/*
 * Cuts a byte stream into lines and lines into messages, over one buffer with two offsets: bytes
 * before start_ are taken, and the search for a line feed resumes at scanned_. StdioMessages asks
 * for whole lines first and goes over to taking parts once the held bytes can no longer fit the
 * cap.
 */
#include "mcp/line_framer.h"

#include "util/text.h"

namespace corvane::mcp {

void LineFramer::append(std::string_view bytes) {
  // Taken lines go before more come: each held byte moves once at most.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    // Cannot wrap: no method leaves scanned_ before start_.
    scanned_ -= start_;
    start_ = 0;
  }
  buffer_ += bytes;
}

std::optional<std::string> LineFramer::take_line() {
  for (;;) {
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) {
      scanned_ = buffer_.size();
      return std::nullopt;
    }
    std::string_view line = std::string_view(buffer_).substr(start_, end - start_);
    start_ = scanned_ = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!util::trim_whitespace(line).empty()) return std::string(line);
  }
}

std::string_view LineFramer::take_part(bool& ended) {
  const std::size_t end = buffer_.find('\n', scanned_);
  ended = end != std::string::npos;
  const std::size_t stop = ended ? end : buffer_.size();
  const std::string_view part = std::string_view(buffer_).substr(start_, stop - start_);
  start_ = scanned_ = ended ? end + 1 : stop;
  return part;
}

bool LineFramer::blank() const { return util::trim_whitespace(std::string_view(buffer_).substr(start_)).empty(); }

void StdioMessages::end() {
  // While skipping, the line feed is needed even with nothing held, as next() reports the long
  // message when its line ends.
  if (skipping_ || !lines_.blank()) lines_.append("\n");
}

std::optional<std::variant<std::string, StdioMessages::TooLong>> StdioMessages::next() {
  for (;;) {
    if (skipping_) {
      bool ended = false;
      skipped_.feed(lines_.take_part(ended));
      if (!ended) return std::nullopt;
      skipping_ = false;
      return TooLong{skipped_.answer_id()};
    }
    auto line = lines_.take_line();
    if (line && line->size() <= max_bytes_) return std::move(*line);
    if (line) {
      skipped_ = AnswerIdScanner();
      skipped_.feed(*line);
      return TooLong{skipped_.answer_id()};
    }
    // A line of max_bytes may still have its "\r" held before the line feed.
    if (lines_.size() <= max_bytes_ + 1) return std::nullopt;
    // With a cap of 14, 16 bytes without a line feed make a line of at least 15, even if the last
    // is "\r".
    skipping_ = true;
    skipped_ = AnswerIdScanner();
  }
}

}  // namespace corvane::mcp
