// NameFilter: the allow-or-block list of a profile's tools and MCP servers,
// an agent's skills and a profile's tabs. Values; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/yaml/reader.h"

namespace corvane::config {

struct NameFilter {
  bool enabled = true;                // false refuses every name
  std::vector<std::string> disabled;  // block list, used while `only` is empty
  std::vector<std::string> only;      // allow list when non-empty

  // Names and entries are compared trimmed of white space, case-sensitively.
  [[nodiscard]] bool allows(std::string_view name) const;

  friend bool operator==(const NameFilter&, const NameFilter&) = default;
};

// Keys "enabled", "disabled", "only", all optional; "struct NameFilter".
[[nodiscard]] Status read_value(const Place& place, NameFilter& out);

}  // namespace corvane::config
