/*
 * Plays terminal output onto an in-memory screen. write() only collects bytes; flush() passes the
 * new ones to play(), which sends escape sequences to csi() and text to put(). These two share the
 * cursor and the pen, so the order of the bytes decides where and how each grapheme lands. While
 * failure_ is set, both write() and flush() return it as an error and change nothing.
 */
#include "tui/term/memory_backend.h"

#include <charconv>
#include <vector>

#include "tui/term/unicode.h"

namespace corvane::tui::term {
namespace {

std::vector<unsigned> numbers(std::string_view params) {
  std::vector<unsigned> out;
  std::size_t start = 0;
  while (start <= params.size()) {
    const std::size_t end = std::min(params.find(';', start), params.size());
    unsigned v = 0;
    // A failed conversion leaves v at 0, so empty text yields a single 0. That makes a bare 'm'
    // reset the pen and a bare 'H' go to the top left.
    std::from_chars(params.data() + start, params.data() + end, v);
    out.push_back(v);
    start = end + 1;
  }
  return out;
}

}  // namespace

MemoryBackend::MemoryBackend(Size size) : size_(size), screen_(Rect{0, 0, size.width, size.height}) {}

std::expected<void, util::Error> MemoryBackend::write(std::string_view bytes) {
  if (!failure_.empty()) return std::unexpected(util::Error(failure_));
  bytes_ += bytes;
  return {};
}

std::expected<void, util::Error> MemoryBackend::flush() {
  if (!failure_.empty()) return std::unexpected(util::Error(failure_));
  // bytes_ keeps everything ever written; flushed_ marks how much of it has been played, so no
  // byte is drawn twice.
  play(std::string_view(bytes_).substr(flushed_));
  flushed_ = bytes_.size();
  return {};
}

void MemoryBackend::resize(Size size) {
  size_ = size;
  screen_.resize(Rect{0, 0, size.width, size.height});
  cx_ = cy_ = 0;
}

void MemoryBackend::play(std::string_view bytes) {
  // A sequence cut off by the last flush is completed by the new bytes.
  std::string data = std::move(pending_) + std::string(bytes);
  pending_.clear();
  std::string_view rest(data);
  while (!rest.empty()) {
    if (rest[0] == '\x1b') {
      if (rest.size() < 2) break;
      if (rest[1] != '[') {
        // Other escapes are taken to be two bytes long and have no effect.
        rest.remove_prefix(2);
        continue;
      }
      std::size_t i = 2;
      while (i < rest.size() && (rest[i] < 0x40 || rest[i] > 0x7E)) ++i;
      if (i == rest.size()) break;
      csi(rest.substr(2, i - 2), rest[i]);
      rest.remove_prefix(i + 1);
      continue;
    }
    // Text up to the next escape, drawn grapheme by grapheme.
    const std::size_t end = std::min(rest.find('\x1b'), rest.size());
    GraphemeIterator it(rest.substr(0, end));
    for (Grapheme g; it.next(g);) put(g.text, g.width);
    rest.remove_prefix(end);
  }
  // Non-empty only when the loop stopped at an unfinished escape.
  pending_.assign(rest);
}

void MemoryBackend::csi(std::string_view params, char final) {
  if (final == 'H') {
    const auto n = numbers(params);
    // Positions arrive as row then column, counted from 1; 0 or a missing value means the first.
    cy_ = static_cast<std::uint16_t>(n.size() > 0 && n[0] > 0 ? n[0] - 1 : 0);
    cx_ = static_cast<std::uint16_t>(n.size() > 1 && n[1] > 0 ? n[1] - 1 : 0);
  } else if (final == 'J' && params == "2") {
    screen_.reset();
  } else if (final == 'm') {
    // Codes apply from left to right, so "0;1;94" clears the pen, then sets bold and colour 12.
    // Unlisted codes are ignored.
    for (unsigned code : numbers(params)) {
      if (code == 0) pen_ = {};
      else if (code == 1) pen_ = pen_.with(Modifier::Bold);
      else if (code == 2) pen_ = pen_.with(Modifier::Dim);
      else if (code == 3) pen_ = pen_.with(Modifier::Italic);
      else if (code == 4) pen_ = pen_.with(Modifier::Underlined);
      else if (code == 7) pen_ = pen_.with(Modifier::Reversed);
      else if (code == 9) pen_ = pen_.with(Modifier::CrossedOut);
      else if (code >= 30 && code <= 37) pen_.fg = static_cast<Color>(code - 30);
      else if (code >= 90 && code <= 97) pen_.fg = static_cast<Color>(code - 90 + 8);
      else if (code >= 40 && code <= 47) pen_.bg = static_cast<Color>(code - 40);
      else if (code >= 100 && code <= 107) pen_.bg = static_cast<Color>(code - 100 + 8);
    }
  } else if (params == "?25" && (final == 'l' || final == 'h')) {
    cursor_visible_ = final == 'h';
  }
}

void MemoryBackend::put(std::string_view grapheme, std::uint8_t width) {
  if (width == 0) return;
  // There is no wrapping: a grapheme that doesn't fit is not drawn, and the cursor stops at the
  // right edge at most.
  if (cx_ + width > size_.width || cy_ >= size_.height) {
    cx_ = static_cast<std::uint16_t>(std::min<unsigned>(cx_ + width, size_.width));
    return;
  }
  // A terminal erases the whole of a wide character when half of it is overwritten.
  if (screen_.at(cx_, cy_).symbol.empty() && cx_ > 0) screen_.at(static_cast<std::uint16_t>(cx_ - 1), cy_).reset();
  const unsigned after = unsigned{cx_} + width;
  // An empty symbol marks the trailing half of a wide character. If one follows, its leading half
  // is about to be overwritten: a narrow write at column 4 over a wide character on 4 and 5 clears
  // 5.
  if (after < size_.width && screen_.at(static_cast<std::uint16_t>(after), cy_).symbol.empty()) {
    screen_.at(static_cast<std::uint16_t>(after), cy_).reset();
  }
  Cell& cell = screen_.at(cx_, cy_);
  cell.symbol.assign(grapheme);
  cell.style = pen_;
  for (unsigned k = 1; k < width; ++k) {
    Cell& behind = screen_.at(static_cast<std::uint16_t>(cx_ + k), cy_);
    behind.symbol.clear();
    behind.style = pen_;
  }
  cx_ = static_cast<std::uint16_t>(cx_ + width);
}

}  // namespace corvane::tui::term
