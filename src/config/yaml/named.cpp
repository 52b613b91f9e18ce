/*
 * Decides which entry names are accepted and turns a refused one into a read failure. The
 * character test knows nothing of places; check_entry_name adds the location.
 */
#include "config/yaml/named.h"

#include <algorithm>

#include <fmt/format.h>

namespace corvane::config {

bool valid_name(std::string_view name) {
  // Every allowed character is one byte, so bytes count as characters here.
  if (name.empty() || name.size() > 64) return false;
  // front() and back() need the non-empty test above.
  if (name.front() == ' ' || name.back() == ' ') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
           c == '.' || c == '-';
  });
}

Status check_entry_name(const Place& map, const Node& key, bool repeated) {
  if (!valid_name(key.text)) {
    return std::unexpected(
        map.fail(fmt::format("name '{}' must be 1–64 characters of letters, digits, space, '_', '.', '-' with no "
                             "leading/trailing space",
                             key.text),
                 key));
  }
  // Passing the key marks the failure at the name itself, although its path stays the map's.
  if (repeated) return std::unexpected(map.fail(fmt::format("duplicate name '{}'", key.text), key));
  return {};
}

}  // namespace corvane::config
