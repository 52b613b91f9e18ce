// Reads newline-separated lines from a file descriptor on the thread that
// calls next(), which blocks; stop() wakes it from any other thread. Lines
// longer than the cap are not kept: the reader skips to the next line feed
// and reports the over-long line once. Works on pipes, terminals and
// regular files alike (it polls, and never changes the descriptor's mode).
#pragma once

#include <cstddef>
#include <string>

namespace corvane::stdio {

struct ReadLine {
  enum class Kind {
    Line,     // `text` is the line without its line feed
    TooLong,  // a line over the cap was skipped
    End,      // end of input (a last line without a line feed came before)
    Stopped,  // stop() was called
    Failed,   // `text` is the system's error
  };
  Kind kind = Kind::End;
  std::string text;
};

class LineReader {
 public:
  // Reads `fd` (not owned) through a buffer of 8192 bytes.
  LineReader(int fd, std::size_t max_line_bytes);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line, or why there is none. Once End, Stopped or Failed has
  // been returned, every later call returns the same.
  [[nodiscard]] ReadLine next();
  // Makes a waiting or later next() return Stopped. Any thread.
  void stop();
  // Whether stop() was called. Any thread.
  [[nodiscard]] bool stopped() const;

 private:
  [[nodiscard]] bool fill(ReadLine& failure);  // false at the end, on stop or failure

  int fd_;
  std::size_t max_;
  int wake_[2] = {-1, -1};   // a pipe stop() writes to
  std::string pending_;      // read past the last line given out
  bool skipping_ = false;    // inside an over-long line
  std::size_t scanned_ = 0;  // bytes of pending_ known to hold no line feed
  bool finished_ = false;
  ReadLine last_;
};

}  // namespace corvane::stdio
