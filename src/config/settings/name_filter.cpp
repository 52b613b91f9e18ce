/*
 * Reads name filters and decides which names pass. The enabled switch comes before both lists;
 * then a non-empty allow list decides alone.
 */
#include "config/settings/name_filter.h"

#include <algorithm>

#include "util/text.h"

namespace corvane::config {

bool NameFilter::allows(std::string_view name) const {
  if (!enabled) return false;
  const std::string_view wanted = util::trim_whitespace(name);
  const auto listed = [&](const std::vector<std::string>& list) {
    // Entries are trimmed at each comparison because reading keeps them as written.
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return util::trim_whitespace(entry) == wanted; });
  };
  if (!only.empty()) return listed(only);
  return !listed(disabled);
}

Status read_value(const Place& place, NameFilter& out) {
  return Record(place, "struct NameFilter")
      .defaulted("enabled", out.enabled)
      .defaulted("disabled", out.disabled)
      .defaulted("only", out.only)
      .read();
}

}  // namespace corvane::config
