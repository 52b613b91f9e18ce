/*
 * Turns styles, positions and cell updates into terminal control sequences. The encoder tracks the
 * cursor and the last style it sent, and calls the move and style builders only when either one
 * changes.
 */
#include "tui/term/escapes.h"

#include <optional>

#include <fmt/format.h>

#include "tui/term/unicode.h"

namespace corvane::tui::term::esc {
namespace {

unsigned fg_code(Color c) {
  const auto i = static_cast<unsigned>(c);
  // Colors 0 to 7 map to 30 to 37 and 8 to 15 to the bright range, so 9 gives 91; the background
  // code is 10 higher, 101.
  return i < 8 ? 30 + i : 90 + (i - 8);
}

}  // namespace

std::string push_keyboard_enhancement(unsigned flags) { return fmt::format("\x1b[>{}u", flags); }

std::string move_to(std::uint16_t x, std::uint16_t y) {
  return fmt::format("\x1b[{};{}H", unsigned{y} + 1, unsigned{x} + 1);
}

std::string sgr(const Style& style) {
  // Starting from a reset means attributes of the previous style need no switching off. Bold with
  // color 1 as foreground gives "0;1;31" between the bracket and the m.
  std::string out = "\x1b[0";
  static constexpr std::pair<Modifier, std::string_view> kCodes[] = {
      {Modifier::Bold, ";1"},       {Modifier::Dim, ";2"},      {Modifier::Italic, ";3"},
      {Modifier::Underlined, ";4"}, {Modifier::Reversed, ";7"}, {Modifier::CrossedOut, ";9"},
  };
  for (const auto& [m, code] : kCodes) {
    if (style.modifiers.contains(m)) out += code;
  }
  if (style.fg) out += fmt::format(";{}", fg_code(*style.fg));
  if (style.bg) out += fmt::format(";{}", fg_code(*style.bg) + 10);
  out += 'm';
  return out;
}

std::string encode(std::span<const Buffer::Update> updates) {
  std::string out;
  if (updates.empty()) return out;
  std::optional<std::pair<unsigned, unsigned>> cursor;  // where the terminal's cursor is now
  std::optional<Style> current;
  for (const auto& u : updates) {
    if (!cursor || cursor->first != u.x || cursor->second != u.y) out += move_to(u.x, u.y);
    if (!current || *current != u.cell->style) {
      out += sgr(u.cell->style);
      current = u.cell->style;
    }
    out += u.cell->symbol;
    // The terminal advances by the symbol's width, so after a wide grapheme at column 4 the next
    // update at column 6 needs no move.
    cursor.emplace(unsigned{u.x} + std::max<std::size_t>(1, text_width(u.cell->symbol)), u.y);
  }
  out += kResetStyle;
  return out;
}

}  // namespace corvane::tui::term::esc
