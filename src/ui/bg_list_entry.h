// One row of a session's background-process list, as the registry lists its
// processes (ascending id). Plain value; any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvane::ui {

struct BgListEntry {
  std::uint32_t id = 0;  // the registry's number, not the system's pid
  std::string command;
  std::optional<std::string> label;
  bool exited = false;
  std::int32_t exit_code = 0;             // meaningful once exited
  std::uint32_t pid = 0;                  // the system's process id
  std::chrono::milliseconds cooldown{0};  // between deliveries of output; zero: as it comes
  std::size_t lines_held = 0;             // output lines kept now
  std::size_t line_capacity = 0;          // the most it keeps
  [[nodiscard]] bool operator==(const BgListEntry&) const = default;
};

}  // namespace corvane::ui
