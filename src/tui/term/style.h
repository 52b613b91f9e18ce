// Colours, modifiers and styles of drawn text: the terminal's 16-colour
// palette, five modifiers, and a style that leaves colours to the terminal
// where it has none. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::tui::term {

// Numbered as the palette indexes.
enum class Color : std::uint8_t {
  Black,
  Red,
  Green,
  Yellow,
  Blue,
  Magenta,
  Cyan,
  Gray,
  DarkGray,
  LightRed,
  LightGreen,
  LightYellow,
  LightBlue,
  LightMagenta,
  LightCyan,
  White,
};

enum class Modifier : std::uint8_t {
  Bold = 1,
  Dim = 2,
  Italic = 4,
  Underlined = 8,
  CrossedOut = 16,
  Reversed = 32,
};

class Modifiers {
 public:
  constexpr Modifiers() = default;
  constexpr Modifiers(Modifier m) : bits_(static_cast<std::uint8_t>(m)) {}  // NOLINT: a single flag converts
  [[nodiscard]] constexpr bool contains(Modifier m) const { return (bits_ & static_cast<std::uint8_t>(m)) != 0; }
  [[nodiscard]] constexpr bool empty() const { return bits_ == 0; }
  [[nodiscard]] constexpr std::uint8_t bits() const { return bits_; }
  constexpr Modifiers operator|(Modifiers o) const { return from_bits(bits_ | o.bits_); }
  constexpr Modifiers& operator|=(Modifiers o) { return *this = *this | o; }
  [[nodiscard]] static constexpr Modifiers from_bits(unsigned bits) {
    Modifiers m;
    m.bits_ = static_cast<std::uint8_t>(bits);
    return m;
  }
  [[nodiscard]] constexpr bool operator==(const Modifiers&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

constexpr Modifiers operator|(Modifier a, Modifier b) { return Modifiers(a) | Modifiers(b); }

struct Style {
  std::optional<Color> fg;  // none: the terminal's default
  std::optional<Color> bg;
  Modifiers modifiers;

  [[nodiscard]] constexpr Style with_fg(Color c) const { return {c, bg, modifiers}; }
  [[nodiscard]] constexpr Style with_bg(Color c) const { return {fg, c, modifiers}; }
  [[nodiscard]] constexpr Style with(Modifiers m) const { return {fg, bg, modifiers | m}; }
  // `over` laid on this style: its colours where it has them, and the
  // modifiers of both.
  [[nodiscard]] constexpr Style patch(const Style& over) const {
    return {over.fg ? over.fg : fg, over.bg ? over.bg : bg, modifiers | over.modifiers};
  }
  [[nodiscard]] constexpr bool operator==(const Style&) const = default;
};

[[nodiscard]] constexpr Style fg(Color c) { return Style{}.with_fg(c); }

// "LightCyan", ...; for test dumps and logs.
[[nodiscard]] std::string_view to_string(Color c);

}  // namespace corvane::tui::term
