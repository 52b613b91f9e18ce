// The lines of a stdio server's output as its chunks arrive: each byte is
// looked at once however the lines are cut into chunks (a search from the
// start on every chunk would cost a long line trickled in pieces its
// length squared), and taken lines are dropped from the front in one go.
// Plain value; one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/json_rpc.h"

namespace corvane::mcp {

class LineFramer {
 public:
  void append(std::string_view bytes);

  // The next complete line without its line end ("\n" or "\r\n"); blank
  // lines are passed over. None until a line feed arrives.
  [[nodiscard]] std::optional<std::string> take_line();

  // The bytes up to the next line feed, or all held when none has come,
  // taken; `ended` says whether the line feed came (it is taken too). For
  // a line too long to keep: valid until the next call.
  [[nodiscard]] std::string_view take_part(bool& ended);

  // The bytes held, not yet taken.
  [[nodiscard]] std::size_t size() const { return buffer_.size() - start_; }
  // Whether what is held is all white space.
  [[nodiscard]] bool blank() const;

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // the bytes before it are taken
  std::size_t scanned_ = 0;  // no line feed in [start_, scanned_)
};

// The messages of a stdio server's output, one a line, as its chunks
// arrive: a line longer than `max_bytes` is skipped to its line feed and
// never kept whole, leaving only what it says it answers. The same bytes
// give the same messages however they are cut into chunks. Plain value;
// one owner.
class StdioMessages {
 public:
  explicit StdioMessages(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  void append(std::string_view bytes) { lines_.append(bytes); }
  // The output ended: a last line without its line feed still counts.
  void end();

  // A message over the cap, with the integer id of the request it answers
  // when it names one.
  struct TooLong {
    std::optional<std::int64_t> answer_id;
    [[nodiscard]] bool operator==(const TooLong&) const = default;
  };
  // The next message or skipped one; none until more bytes come.
  [[nodiscard]] std::optional<std::variant<std::string, TooLong>> next();

 private:
  std::size_t max_bytes_;
  LineFramer lines_;         // output read but not yet taken as lines
  bool skipping_ = false;    // inside a message over the cap
  AnswerIdScanner skipped_;  // what that message says it answers
};

}  // namespace corvane::mcp
