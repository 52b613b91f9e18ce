// The lines of a stdio server's output as its chunks arrive: each byte is
// looked at once however the lines are cut into chunks (a search from the
// start on every chunk would cost a long line trickled in pieces its
// length squared), and taken lines are dropped from the front in one go.
// Plain value; one owner.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace corvane::mcp
