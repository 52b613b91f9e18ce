/*
 * Names the palette colours by using the enum value as an index, so the table must keep the order
 * of Color.
 */
#include "tui/term/style.h"

#include <array>

namespace corvane::tui::term {

std::string_view to_string(Color c) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "Black",    "Red",      "Green",      "Yellow",      "Blue",      "Magenta",      "Cyan",      "Gray",
      "DarkGray", "LightRed", "LightGreen", "LightYellow", "LightBlue", "LightMagenta", "LightCyan", "White",
  };
  return kNames[static_cast<std::size_t>(c)];
}

}  // namespace corvane::tui::term
