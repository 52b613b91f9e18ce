// Turns the bytes a terminal sends into events: UTF-8 characters, control
// bytes, ESC-prefixed Alt keys, CSI and SS3 keys with modifiers, CSI-u
// keys (with press, repeat and release), SGR and older mouse reports,
// bracketed paste and focus reports. One owner; no locking.
//
// Bytes may arrive in any pieces. A sequence cut by the end of the bytes
// waits for the next feed; since a lone ESC may be the Esc key or the
// start of a sequence, the reader calls flush() when no more bytes come
// within a short time. Unknown or malformed sequences are dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/term/event.h"

namespace corvane::tui::term {

class InputParser {
 public:
  // A paste beyond this keeps its first bytes; the rest is read and dropped.
  static constexpr std::size_t kMaxPaste = 4u << 20;
  // An escape sequence longer than this is garbage and dropped.
  static constexpr std::size_t kMaxSequence = 256;

  void feed(std::string_view bytes, std::vector<Event>& out);
  // Something waits for more bytes (not counting an unfinished paste).
  [[nodiscard]] bool pending() const { return !in_paste_ && !buf_.empty(); }
  // No more bytes came: a waiting ESC is the Esc key, ESC and a character
  // is Alt with it, anything else waiting is dropped.
  void flush(std::vector<Event>& out);

 private:
  // Parses one event or sequence at the start of `rest`; returns the bytes
  // taken, 0 when more are needed.
  std::size_t parse_one(std::string_view rest, std::vector<Event>& out);
  std::size_t parse_paste(std::string_view rest, std::vector<Event>& out);

  std::string buf_;
  bool in_paste_ = false;
  std::string paste_;
  std::size_t paste_dropped_ = 0;
};

}  // namespace corvane::tui::term
