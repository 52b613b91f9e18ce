#include "tui/input_view.h"

#include <algorithm>
#include <span>

#include "tui/normalize.h"
#include "tui/term/wrap.h"
#include "util/utf8.h"

namespace corvane::tui {

using term::Color;

InputView::Piece InputView::lay_out(Piece piece, std::uint16_t width) {
  term::Line line;
  const char* glyph = nullptr;
  if (piece.placeholder) {
    line.spans.emplace_back("💬 Message...", term::fg(Color::DarkGray));
  } else {
    if (piece.first) line.spans.emplace_back("> ", term::fg(Color::Cyan));
    const std::string_view text = piece.text;
    if (piece.cursor != std::string::npos) {
      const std::size_t cut = util::floor_char_boundary(text, std::min(piece.cursor, text.size()));
      line.spans.emplace_back(normalize_for_terminal(std::string(text.substr(0, cut))));
      line.spans.emplace_back("█", term::fg(Color::Yellow));
      glyph = line.spans.back().content.data();
      line.spans.emplace_back(normalize_for_terminal(std::string(text.substr(cut))));
    } else {
      line.spans.emplace_back(normalize_for_terminal(std::string(text)));
    }
  }
  piece.rows.clear();
  piece.cursor_row = 0;
  term::wrap_rows(std::span(&line, 1), width, term::Wrap{.trim = false},
                  [&piece, glyph](std::span<const term::StyledGrapheme> row, std::size_t, term::Alignment alignment) {
                    for (const auto& g : row)
                      if (g.symbol.data() == glyph) piece.cursor_row = piece.rows.size();
                    piece.rows.push_back(term::row_line(row, alignment));
                  });
  return piece;
}

void InputView::update(std::string_view input, std::size_t cursor, std::uint16_t width) {
  if (width_ == width && cursor_ == cursor && input_ == input) return;
  if (width_ != width) pieces_.clear();
  input_ = input, cursor_ = cursor, width_ = width;

  // The input's lines as pieces, each with the cursor's column when it is there.
  std::vector<Piece> fresh;
  if (input.empty()) {
    Piece placeholder;
    placeholder.placeholder = true;
    fresh.push_back(std::move(placeholder));
  } else {
    cursor = std::min(cursor, input.size());
    for (std::size_t start = 0;;) {
      const std::size_t nl = input.find('\n', start);
      const std::size_t end = nl == std::string_view::npos ? input.size() : nl;
      Piece piece;
      piece.text = input.substr(start, end - start);
      piece.first = start == 0;
      if (cursor >= start && cursor <= end) piece.cursor = cursor - start;
      fresh.push_back(std::move(piece));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  // The lines the edit left alone, at the start and at the end, keep their rows.
  std::size_t head = 0;
  while (head < fresh.size() && head < pieces_.size() && fresh[head].same_as(pieces_[head])) ++head;
  std::size_t tail = 0;
  while (tail < fresh.size() - head && tail < pieces_.size() - head &&
         fresh[fresh.size() - 1 - tail].same_as(pieces_[pieces_.size() - 1 - tail]))
    ++tail;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (i < head) {
      fresh[i] = std::move(pieces_[i]);
    } else if (i >= fresh.size() - tail) {
      fresh[i] = std::move(pieces_[pieces_.size() - (fresh.size() - i)]);
    } else {
      fresh[i] = lay_out(std::move(fresh[i]), width);
    }
  }
  pieces_ = std::move(fresh);
  first_rows_.assign(1, 0);
  cursor_row_ = 0;
  for (const auto& piece : pieces_) {
    if (piece.cursor != std::string::npos) cursor_row_ = first_rows_.back() + piece.cursor_row;
    first_rows_.push_back(first_rows_.back() + piece.rows.size());
  }
}

term::Text InputView::rows(std::size_t first, std::size_t count) const {
  term::Text out;
  if (first >= total_rows()) return out;
  const auto it = std::upper_bound(first_rows_.begin(), first_rows_.end(), first);
  std::size_t k = static_cast<std::size_t>(it - first_rows_.begin()) - 1;
  for (std::size_t row = first - first_rows_[k]; k < pieces_.size() && out.size() < count; ++k, row = 0)
    for (; row < pieces_[k].rows.size() && out.size() < count; ++row) out.push_back(pieces_[k].rows[row]);
  return out;
}

}  // namespace corvane::tui
