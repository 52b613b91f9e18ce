// Which lines of a command's output its tool result shows: the first
// `head`, the last `tail`, both, or all of them, and the text that shows
// them within a byte limit. Keeps only what it may show (whole lines up to
// the byte limit at each end), so a command's output costs memory in
// proportion to the limit, not to the output or to the counts asked for.
// Not thread-safe; one per command.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "util/line_buffer.h"

namespace corvane::tools::shell {

struct WindowSpec {
  static constexpr std::size_t kDefaultTail = 100;

  std::optional<std::size_t> head;  // none or 0: no head
  std::optional<std::size_t> tail;  // none: kDefaultTail when there is no head either; 0: every line

  [[nodiscard]] bool shows_all() const { return tail == std::size_t{0}; }
};

class OutputWindow {
 public:
  // The most bytes of lines a result carries.
  static constexpr std::size_t kMaxResultBytes = 30000;

  explicit OutputWindow(WindowSpec spec);

  void push(std::string line);
  [[nodiscard]] std::size_t total_lines() const { return total_; }

  // The lines shown, oldest first, with "[… N lines skipped …]" between a
  // head and a tail that do not meet, preceded (when lines are missing) by
  // a note naming what is shown and `full_output` (the saved file, or why
  // there is none). Whole lines within kMaxResultBytes: a head over it
  // keeps its first lines, a tail (and every-line output) its newest, and
  // both share the room. "(no output)" when there was none.
  [[nodiscard]] std::string render(const std::string& full_output) const;

 private:
  std::size_t head_n_ = 0;  // lines in the head window
  std::size_t tail_n_ = 0;  // lines in the tail window; every line shows as an unbounded tail
  std::size_t total_ = 0;
  util::LineBuffer head_;  // the head's first lines, as many as fit the limit
  std::size_t head_bytes_ = 0;
  bool head_full_ = false;  // a head line did not fit
  util::LineBuffer tail_;   // the newest lines after the head, no more than can fill the limit
  std::size_t tail_bytes_ = 0;
};

}  // namespace corvane::tools::shell
