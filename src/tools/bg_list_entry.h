// One row of a session's background-process list, as the registry lists its
// processes (ascending id). Plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::tools {

struct BgListEntry {
  std::uint32_t id = 0;
  std::string command;
  std::optional<std::string> label;
  bool exited = false;
  std::int32_t exit_code = 0;  // meaningful once exited
  [[nodiscard]] bool operator==(const BgListEntry&) const = default;
};

}  // namespace corvane::tools
