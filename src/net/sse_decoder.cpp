/*
 * Splits fed bytes into lines and lines into fields, and emits an event at each blank line. feed()
 * gathers a line in partial_ across calls, line() interprets it, and field() stores its value
 * until the blank line comes. A breach of a cap goes through fail(), which sets failed_; from then
 * on feed() returns that error before looking at its input.
 */
#include "net/sse_decoder.h"

#include <charconv>
#include <utility>

namespace corvane::net {

std::expected<std::vector<SseEvent>, Error> SseDecoder::feed(std::string_view bytes) {
  if (failed_) return std::unexpected(*failed_);
  std::vector<SseEvent> out;
  // Called before each append to partial_, so the buffer never exceeds the cap.
  const auto line_too_long = [&](std::size_t length) {
    if (length <= limits_.max_line_bytes) return false;
    fail("event-stream line longer than " + std::to_string(limits_.max_line_bytes) + " bytes");
    return true;
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != '\r' && c != '\n') {
      after_cr_ = false;
      continue;
    }
    // A feed that ended in CR has already completed its line. Without this check an LF opening the
    // next feed would count as a blank line and end the event early.
    if (c == '\n' && after_cr_ && i == start) {  // the LF of a CRLF split from its CR
      after_cr_ = false;
      start = i + 1;
      continue;
    }
    if (line_too_long(partial_.size() + (i - start))) return std::unexpected(*failed_);
    partial_.append(bytes.substr(start, i - start));
    if (!line(partial_, out)) return std::unexpected(*failed_);
    partial_.clear();
    after_cr_ = c == '\r';
    start = i + 1;
    // Steps over the LF of a CRLF within one feed: in "a\r\nb" the CR is at 1, i moves to 2 and
    // the next line starts at 3.
    if (after_cr_ && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
      after_cr_ = false;
      start = ++i + 1;
    }
  }
  // The unfinished tail is measured too, so a line that never ends still fails.
  if (line_too_long(partial_.size() + (bytes.size() - start))) return std::unexpected(*failed_);
  partial_.append(bytes.substr(start));
  return out;
}

void SseDecoder::fail(std::string message) {
  failed_ = Error{Error::Code::EventTooLarge, std::move(message), {}};
  // Nothing more is read from this stream: give the memory back now.
  partial_ = std::string();
  data_ = std::string();
}

bool SseDecoder::line(std::string_view text, std::vector<SseEvent>& out) {
  // The mark is looked for in a complete line, so it is found even when its three bytes came in
  // separate feeds.
  if (first_line_) {
    first_line_ = false;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  }
  if (text.empty()) {
    // Each data line leaves at least its "\n" here, so "data:" yields an event with empty data,
    // while an event without data lines yields none.
    if (!data_.empty()) {
      data_.pop_back();  // the "\n" after the last data line
      SseEvent e;
      if (!event_.empty()) e.event = std::move(event_);
      e.data = std::move(data_);
      e.id = last_id_;
      e.retry = retry_;
      out.push_back(std::move(e));
    }
    // last_id_ is left alone because an id carries over to later events.
    data_.clear();
    event_.clear();
    retry_.reset();
    return true;
  }
  if (text.front() == ':') return true;  // a comment (often a keep-alive)
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return field(text, {});
  std::string_view value = text.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  return field(text.substr(0, colon), value);
}

bool SseDecoder::field(std::string_view name, std::string_view value) {
  if (name == "data") {
    // The "\n" kept after each line is counted: the last one is dropped
    // before the event goes out, the others are part of its data.
    if (data_.size() + value.size() > limits_.max_event_bytes) {
      // With a cap of 12, two lines of 5 bytes leave 12 bytes held, and a third of 1 byte makes 13
      // and fails. fail() replaces partial_, which `name` and `value` point into, so neither may
      // be read after it.
      fail("event-stream event larger than " + std::to_string(limits_.max_event_bytes) + " bytes");
      return false;
    }
    data_.append(value);
    data_.push_back('\n');
  } else if (name == "event") {
    event_.assign(value);
  } else if (name == "id") {
    // An id containing NUL is ignored and the previous one stays; an empty id resets it.
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (name == "retry") {
    std::uint64_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // The whole value must be a number that fits: "12a" stops before the end, and "-1" or an
    // overflow sets ec.
    if (!value.empty() && ec == std::errc() && end == value.data() + value.size()) retry_ = ms;
  }
  return true;
}

}  // namespace corvane::net
