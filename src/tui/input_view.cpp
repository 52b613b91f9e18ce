#include "tui/input_view.h"

#include <string.h>  // memrchr

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

#include "tui/normalize.h"
#include "util/utf8.h"

namespace corvane::tui {

using term::Color;

namespace {

constexpr std::string_view kPrompt = "> ";
constexpr std::string_view kGlyph = "█";
constexpr std::size_t kNone = std::string::npos;

// The bytes two texts share at their start, a block at a time: an input of
// a megabyte is compared on every key.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 256;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0) i += kBlock;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t common_suffix(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 256;
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.end() - i - kBlock, b.end() - i - kBlock, kBlock) == 0) i += kBlock;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

bool continues_char(std::string_view text, std::size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

}  // namespace

InputView::Piece InputView::placeholder(std::uint16_t width) {
  Piece piece;
  piece.placeholder = true;
  const term::TextRun run{"💬 Message...", term::fg(Color::DarkGray)};
  term::wrap_line(std::span(&run, 1), width, false, {}, [&piece](const term::WrappedRow& row) {
    piece.rows.push_back(term::row_line(row.graphemes, term::Alignment::Left));
    piece.info.push_back({row.start, row.horizon});
    return true;
  });
  return piece;
}

void InputView::lay_out(Piece& piece, std::string_view was, std::string_view line, std::size_t cursor, bool first,
                        std::uint16_t width, Kept kept) {
  if (piece.placeholder || piece.first != first) piece = Piece{}, was = {}, kept = {};
  piece.first = first;
  if (cursor != kNone) cursor = util::floor_char_boundary(line, std::min(cursor, line.size()));

  // What the edit kept at either end, cut between characters: an
  // invisible character to take out is never split.
  // `same_tail` may overlap `kept_head` (an edit that only moved the
  // cursor keeps all); `kept_tail` does not.
  std::size_t kept_head = kept.head != kNone ? kept.head : common_prefix(was, line);
  std::size_t same_tail = kept.tail != kNone ? kept.tail : common_suffix(was, line);
  while (kept_head > 0 && (continues_char(was, kept_head) || continues_char(line, kept_head))) --kept_head;
  while (same_tail > 0 &&
         (continues_char(was, was.size() - same_tail) || continues_char(line, line.size() - same_tail)))
    --same_tail;
  const std::size_t kept_tail = std::min(same_tail, std::min(was.size(), line.size()) - kept_head);

  // The shown text edited in the same place.
  const auto shown_at = [&piece](std::size_t at) {
    return at - 3 * static_cast<std::size_t>(std::lower_bound(piece.removed.begin(), piece.removed.end(), at) -
                                             piece.removed.begin());
  };
  const std::size_t old_cursor = piece.cursor == kNone ? kNone : shown_at(piece.cursor);
  const std::size_t old_shown = piece.shown.size();
  const std::size_t edit_from = shown_at(kept_head);
  const std::size_t edit_to = shown_at(was.size() - kept_tail);
  std::string middle;
  std::vector<std::size_t> middle_removed;
  normalize_for_terminal(line.substr(kept_head, line.size() - kept_tail - kept_head), middle, middle_removed);
  {
    auto& removed = piece.removed;
    const auto from = std::lower_bound(removed.begin(), removed.end(), kept_head);
    const auto to = std::lower_bound(from, removed.end(), was.size() - kept_tail);
    for (auto it = to; it != removed.end(); ++it) *it = *it - was.size() + line.size();
    for (auto& at : middle_removed) at += kept_head;
    removed.insert(removed.erase(from, to), middle_removed.begin(), middle_removed.end());
  }
  piece.shown.replace(edit_from, edit_to - edit_from, middle);
  piece.size = line.size();
  piece.cursor = cursor;
  const std::size_t new_cursor = cursor == kNone ? kNone : shown_at(cursor);
  const std::size_t same_tail_from = shown_at(line.size() - same_tail);

  // The line as laid out is the prompt, the shown text and the glyph at
  // the cursor. Nothing before `changed` differs from the old layout, and
  // from `same_from` on (`same_from - shift` in the old) the text is the
  // same, with both glyphs before it.
  const std::size_t prompt = first ? kPrompt.size() : 0;
  const std::size_t changed = prompt + std::min({edit_from, old_cursor, new_cursor});
  const auto grown = static_cast<std::ptrdiff_t>(piece.shown.size()) - static_cast<std::ptrdiff_t>(old_shown);
  std::ptrdiff_t same_shown = static_cast<std::ptrdiff_t>(same_tail_from);
  if (new_cursor != kNone) same_shown = std::max(same_shown, static_cast<std::ptrdiff_t>(new_cursor));
  if (old_cursor != kNone) same_shown = std::max(same_shown, static_cast<std::ptrdiff_t>(old_cursor) + grown);
  const std::size_t same_from =
      prompt + static_cast<std::size_t>(same_shown) + (new_cursor != kNone ? kGlyph.size() : 0);
  const std::ptrdiff_t shift = grown + (new_cursor != kNone ? 1 : 0) * static_cast<std::ptrdiff_t>(kGlyph.size()) -
                               (old_cursor != kNone ? 1 : 0) * static_cast<std::ptrdiff_t>(kGlyph.size());

  // Wrapped again from the first row that read a changed byte, or from
  // the gap when that row is past it.
  const auto& info = piece.info;
  std::size_t redo =
      static_cast<std::size_t>(std::upper_bound(info.begin(), info.end(), changed,
                                                [](std::size_t at, const RowInfo& row) { return at < row.horizon; }) -
                               info.begin());
  if (redo >= info.size()) redo = info.empty() ? 0 : info.size() - 1;
  if (redo > 0 && info[redo].start.leading) redo = 0;
  term::RowStart from = redo == 0 ? term::RowStart{} : info[redo].start;
  if (piece.gap != kNone && redo >= piece.gap) redo = piece.gap, from = piece.gap_from;

  std::vector<term::TextRun> runs;
  if (first) runs.push_back({kPrompt, term::fg(Color::Cyan)});
  const std::string_view shown = piece.shown;
  if (new_cursor != kNone) {
    runs.push_back({shown.substr(0, new_cursor), {}});
    runs.push_back({kGlyph, term::fg(Color::Yellow)});
    runs.push_back({shown.substr(new_cursor), {}});
  } else {
    runs.push_back({shown, {}});
  }
  // Past the last tab the column no longer matters.
  const void* tab = memrchr(shown.data(), '\t', shown.size());
  const std::size_t tab_at =
      tab == nullptr ? kNone : static_cast<std::size_t>(static_cast<const char*>(tab) - shown.data());
  const std::size_t after_tabs =
      tab_at == kNone ? 0 : prompt + tab_at + (new_cursor != kNone && tab_at >= new_cursor ? kGlyph.size() : 0) + 1;
  const std::size_t glyph = new_cursor == kNone ? kNone : prompt + new_cursor;
  const Rewrap rewrap{runs, width, after_tabs, glyph};
  rewrap.run(piece, redo, from, same_from, shift);
  // The rows near the cursor are drawn, so the gap stays a few rows past
  // it; a line without the cursor has none.
  if (piece.gap != kNone && (glyph == kNone || piece.gap <= row_of(piece, glyph) + kRowsAhead))
    rewrap.run(piece, piece.gap, piece.gap_from, piece.gap_from.offset, 0);
  piece.cursor_row = glyph == kNone ? 0 : row_of(piece, glyph);
}

std::size_t InputView::row_of(const Piece& piece, std::size_t offset) {
  const auto begin = piece.info.begin();
  const auto end = piece.gap == kNone ? piece.info.end() : begin + static_cast<std::ptrdiff_t>(piece.gap);
  const auto it =
      std::upper_bound(begin, end, offset, [](std::size_t at, const RowInfo& r) { return at < r.start.offset; });
  return it == begin ? 0 : static_cast<std::size_t>(it - begin) - 1;
}

void InputView::Rewrap::run(Piece& piece, std::size_t redo, term::RowStart from, std::size_t same_from,
                            std::ptrdiff_t shift) const {
  auto& info = piece.info;
  const std::size_t old_gap = piece.gap;
  // Rows are made until one starts where an old one did, past the change
  // (from there the old rows are what wrapping would give), or until
  // kRowsAhead rows past the cursor's, leaving a gap.
  std::size_t stop_row = kNone;
  if (glyph != kNone && glyph < from.offset) stop_row = row_of(piece, glyph) + 1 + kRowsAhead;
  term::Text made;
  std::vector<RowInfo> made_info;
  std::size_t resume = kNone;
  std::uint8_t column_moved = 0;
  std::optional<term::RowStart> stopped;
  term::wrap_line(runs, width, false, from, [&](const term::WrappedRow& row) {
    if (!row.start.leading && row.start.offset >= same_from) {
      const auto old_offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(row.start.offset) - shift);
      const auto it = std::lower_bound(info.begin() + static_cast<std::ptrdiff_t>(redo), info.end(), old_offset,
                                       [](const RowInfo& r, std::size_t at) { return r.start.offset < at; });
      if (it != info.end() && it->start.offset == old_offset && !it->start.leading &&
          (it->start.tab_column == row.start.tab_column || row.start.offset >= after_tabs)) {
        resume = static_cast<std::size_t>(it - info.begin());
        column_moved = static_cast<std::uint8_t>(row.start.tab_column + term::kTabWidth - it->start.tab_column);
        return false;
      }
    }
    if (glyph != kNone && stop_row == kNone && row.start.offset > glyph) stop_row = redo + made.size() + kRowsAhead;
    if (redo + made.size() >= stop_row && !row.start.leading) {
      stopped = row.start;
      return false;
    }
    made.push_back(term::row_line(row.graphemes, term::Alignment::Left));
    made_info.push_back({row.start, row.horizon});
    return true;
  });

  // The old rows [redo, until) give way to the made ones.
  std::size_t until = info.size();
  std::size_t gap = kNone;
  if (resume != kNone) {
    until = resume;
    if (old_gap != kNone && resume < old_gap) {
      gap = redo + made.size() + (old_gap - resume);
      piece.gap_from.offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(piece.gap_from.offset) + shift);
      piece.gap_from.tab_column =
          static_cast<std::uint8_t>((piece.gap_from.tab_column + column_moved) % term::kTabWidth);
    }
  } else if (stopped) {
    // What follows the gap is one run of old rows that reaches the line's
    // end, each starting past the change and the gap.
    const std::size_t past = std::max(same_from, stopped->offset);
    until = std::max(redo, old_gap == kNone ? redo : old_gap);
    while (until < info.size() &&
           static_cast<std::ptrdiff_t>(info[until].start.offset) + shift < static_cast<std::ptrdiff_t>(past))
      ++until;
    gap = redo + made.size();
    piece.gap_from = *stopped;
    column_moved = 0;
  }
  for (std::size_t k = until; k < info.size(); ++k) {
    info[k].start.offset = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(info[k].start.offset) + shift);
    info[k].horizon = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(info[k].horizon) + shift);
    info[k].start.tab_column = static_cast<std::uint8_t>((info[k].start.tab_column + column_moved) % term::kTabWidth);
  }
  const auto at = static_cast<std::ptrdiff_t>(redo);
  const auto end = static_cast<std::ptrdiff_t>(until);
  piece.rows.insert(piece.rows.erase(piece.rows.begin() + at, piece.rows.begin() + end),
                    std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
  info.insert(info.erase(info.begin() + at, info.begin() + end), made_info.begin(), made_info.end());
  piece.gap = gap;
}

void InputView::update(std::string_view input, std::size_t cursor, std::uint16_t width) {
  cursor = std::min(cursor, input.size());
  const std::size_t head = common_prefix(input_, input);
  if (width_ == width && cursor_ == cursor && head == input.size() && head == input_.size()) return;

  // The old lines [first, last] hold everything the edit changed and both
  // cursors; the lines around them stay as they are.
  const bool anew = width_ != width || input.empty() || input_.empty();
  const auto grown = static_cast<std::ptrdiff_t>(input.size()) - static_cast<std::ptrdiff_t>(input_.size());
  // `same_tail` may overlap `head` (a key that only moved the cursor);
  // `tail` does not.
  const std::size_t same_tail = anew ? 0 : common_suffix(input_, input);
  const std::size_t tail = std::min(same_tail, std::min(input_.size(), input.size()) - head);
  std::size_t first = 0, last = 0, first_start = 0, last_end = input_.size();
  if (anew) {
    pieces_.clear();
    last = 0;
  } else {
    const std::size_t low = std::min({head, cursor_, cursor});
    const auto high_new = std::max({static_cast<std::ptrdiff_t>(input.size() - same_tail),
                                    static_cast<std::ptrdiff_t>(cursor), static_cast<std::ptrdiff_t>(cursor_) + grown});
    const auto high = static_cast<std::size_t>(high_new - grown);
    for (std::size_t i = 0, start = 0; i < pieces_.size() && start <= high; start += pieces_[i].size + 1, ++i) {
      if (start <= low) first = i, first_start = start;
      last = i, last_end = start + pieces_[i].size;
    }
  }

  // The new lines where the old ones were, each laid out over the old line
  // it most likely continues: the first over the first, the last over the
  // last, the others in order.
  std::vector<Piece> old;
  std::vector<std::string_view> old_text;
  if (!anew) {
    for (std::size_t i = first, start = first_start; i <= last; start += pieces_[i].size + 1, ++i) {
      old_text.push_back(std::string_view(input_).substr(start, pieces_[i].size));
      old.push_back(std::move(pieces_[i]));
    }
  }
  std::vector<Piece> fresh;
  if (input.empty()) {
    fresh.push_back(placeholder(width));
  } else {
    const std::size_t end =
        anew ? input.size() : static_cast<std::size_t>(static_cast<std::ptrdiff_t>(last_end) + grown);
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // start, end
    for (std::size_t start = first_start;;) {
      const std::size_t nl = input.find('\n', start);
      const std::size_t stop = nl == std::string_view::npos || nl >= end ? end : nl;
      lines.emplace_back(start, stop);
      if (stop == end) break;
      start = stop + 1;
    }
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const auto [start, stop] = lines[k];
      const bool is_last = k + 1 == lines.size();
      const std::size_t base = old.empty() ? kNone : is_last ? old.size() - 1 : k;
      Piece piece;
      std::string_view was;
      if (base < old.size()) {
        // The last old line may still be needed by the last new one.
        piece = !is_last && base == old.size() - 1 ? old[base] : std::move(old[base]);
        was = old_text[base];
      }
      const std::string_view line = input.substr(start, stop - start);
      // What the whole inputs share says what the first and last lines
      // share with the old ones they are laid over.
      Kept kept;
      if (k == 0 && base == 0) kept.head = std::min({head - first_start, was.size(), line.size()});
      if (is_last && base == old.size() - 1) {
        const std::size_t after = input_.size() - last_end;  // the old input past this line
        kept.tail = same_tail < after ? 0 : std::min({same_tail - after, was.size(), line.size()});
      }
      const std::size_t at = cursor >= start && cursor <= stop ? cursor - start : kNone;
      lay_out(piece, was, line, at, start == 0, width, kept);
      fresh.push_back(std::move(piece));
    }
  }
  if (anew) {
    pieces_ = std::move(fresh);
    input_.assign(input);
  } else {
    const auto at = pieces_.begin() + static_cast<std::ptrdiff_t>(first);
    pieces_.insert(pieces_.erase(at, pieces_.begin() + static_cast<std::ptrdiff_t>(last) + 1),
                   std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
    input_.replace(head, input_.size() - tail - head, input.substr(head, input.size() - tail - head));
  }
  cursor_ = cursor, width_ = width;

  first_rows_.assign(1, 0);
  cursor_row_ = 0;
  for (const auto& piece : pieces_) {
    if (piece.cursor != kNone) cursor_row_ = first_rows_.back() + piece.cursor_row;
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
