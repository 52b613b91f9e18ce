/*
 * Converts Theme to text and back; parse_theme accepts exactly the words to_string returns and
 * nothing else.
 */
#include "ui_state.h"

namespace corvane::desktop::shell {

std::string_view to_string(Theme theme) { return theme == Theme::Light ? "light" : "dark"; }

std::optional<Theme> parse_theme(std::string_view text) {
  if (text == "light") return Theme::Light;
  if (text == "dark") return Theme::Dark;
  return std::nullopt;
}

}  // namespace corvane::desktop::shell
