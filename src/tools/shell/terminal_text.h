// Turns what a program writes to a terminal into plain lines: escape
// sequences (colours, cursor moves, titles) are removed, "\r\n" ends a line
// like "\n", a lone "\r" starts the line over (as progress bars use it),
// other control characters but tabs are dropped, and bytes that are not
// UTF-8 become U+FFFD. Chunks may split anything: a sequence, a character,
// a "\r\n".
// Not thread-safe; one per output stream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::tools::shell {

class TerminalText {
 public:
  // A line longer than this is broken there, so one endless line cannot
  // grow without bound.
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // Feeds a chunk; returns the lines it completed, without their ends.
  std::vector<std::string> feed(std::string_view chunk);

  // The line begun but not ended yet (decoded), possibly empty.
  [[nodiscard]] std::string partial() const;
  [[nodiscard]] bool has_partial() const { return !line_.empty(); }
  // Ends the partial line as a line, if there is one.
  [[nodiscard]] std::vector<std::string> finish();

 private:
  enum class State { Text, Escape, EscapeIntermediate, Csi, String, StringEscape };

  void end_line(std::vector<std::string>& out);
  void break_long_line(std::vector<std::string>& out);

  State state_ = State::Text;
  std::size_t sequence_bytes_ = 0;  // of the escape sequence being skipped
  bool carriage_return_ = false;    // "\r" seen, its meaning not known yet
  std::string line_;                // raw bytes of the current line
};

}  // namespace corvane::tools::shell
