/*
 * Turns change flags and a tab filter into lists of names by walking a fixed array, whose order
 * the result keeps.
 */
#include "config/resolve/resolution_steps.h"

namespace corvane::config {

std::vector<std::string> restart_only_names(const RestartOnlyChanges& changes) {
  // Paired with kRestartOnlySettings by position; the assertion below compares the counts and
  // would not notice two flags swapped.
  const bool flags[] = {changes.mcps,         changes.web,           changes.http, changes.uploads,
                        changes.conversation, changes.notifications, changes.cloud};
  static_assert(std::size(flags) == kRestartOnlySettings.size());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kRestartOnlySettings.size(); ++i) {
    if (flags[i]) out.emplace_back(kRestartOnlySettings[i]);
  }
  return out;
}

std::vector<std::string> visible_tabs(const NameFilter& tabs) {
  std::vector<std::string> out;
  for (std::string_view tab : kKnownTabs) {
    if (tabs.allows(tab)) out.emplace_back(tab);
  }
  return out;
}

}  // namespace corvane::config
