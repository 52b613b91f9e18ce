// The session's background processes as the UI state shows them: how many
// still run and the first few rows of the registry's list. Plain values;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ui/bg_list_entry.h"
#include "util/json/codecs.h"

namespace corvane::ui {

struct BgSummary {
  std::uint32_t id = 0;
  std::string command;
  std::optional<std::string> label;
  std::string status;                     // "running" or "exited"
  std::optional<std::int32_t> exit_code;  // present exactly when exited

  [[nodiscard]] static BgSummary of(const ui::BgListEntry& entry);
  [[nodiscard]] bool operator==(const BgSummary&) const = default;
};

struct BgState {
  std::uint64_t running_count = 0;
  std::vector<BgSummary> recent_summaries;

  // The first five rows of `list` (the registry's list, ascending ids).
  [[nodiscard]] static BgState of(std::span<const ui::BgListEntry> list, std::uint64_t running_count);
  [[nodiscard]] bool operator==(const BgState&) const = default;
};

}  // namespace corvane::ui

// Every key written, `label` and `exit_code` null when absent. They may be
// missing from an object, not from the array form.
namespace corvane::util::json {
template <>
struct Codec<ui::BgSummary> : Described<ui::BgSummary> {};
extern template struct Described<ui::BgSummary>;
template <>
struct Codec<ui::BgState> : Described<ui::BgState> {};
extern template struct Described<ui::BgState>;
}  // namespace corvane::util::json
