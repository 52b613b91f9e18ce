/*
 * Maps tab colours to and from their names through one table, and hashes a name to a colour.
 */
#include "config/settings/tab_color.h"

namespace corvane::config {

// Indexes by the enum's number, so the table rows must stay in enum order.
std::string_view to_string(TabColor color) { return kTabColors[static_cast<std::size_t>(color)].text; }

std::expected<TabColor, std::string> parse_tab_color(std::string_view text) {
  std::array<std::string_view, kTabColors.size()> names;
  for (std::size_t i = 0; i < kTabColors.size(); ++i) {
    if (kTabColors[i].text == text) return kTabColors[i].value;
    // Filled as the search goes; complete once nothing has matched.
    names[i] = kTabColors[i].text;
  }
  return std::unexpected(util::unknown_variant(text, names));
}

TabColor color_for_name(std::string_view name) {
  std::uint32_t hash = 0x811c9dc5u;
  // Unsigned, since sign-extended bytes from 0x80 up would change the hash.
  for (unsigned char byte : name) {
    hash ^= byte;
    hash *= 0x01000193u;
  }
  return static_cast<TabColor>(hash % 8);
}

Status read_value(const Place& place, TabColor& out) { return read_enum(place, kTabColors, "enum TabColor", out); }

}  // namespace corvane::config
