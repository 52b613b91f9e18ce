#include "ui/bg_state.h"

#include <algorithm>

#include "util/json/field_table.h"

namespace corvane::ui {
namespace {

constexpr std::size_t kRecentSummaries = 5;

}  // namespace

BgSummary BgSummary::of(const ui::BgListEntry& entry) {
  BgSummary summary;
  summary.id = entry.id;
  summary.command = entry.command;
  summary.label = entry.label;
  summary.status = entry.exited ? "exited" : "running";
  if (entry.exited) summary.exit_code = entry.exit_code;
  return summary;
}

BgState BgState::of(std::span<const ui::BgListEntry> list, std::uint64_t running_count) {
  BgState bg;
  bg.running_count = running_count;
  const std::size_t n = std::min(list.size(), kRecentSummaries);
  for (std::size_t i = 0; i < n; ++i) bg.recent_summaries.push_back(BgSummary::of(list[i]));
  return bg;
}

}  // namespace corvane::ui

namespace corvane::util::json {

using ui::BgState;
using ui::BgSummary;

template <>
inline constexpr auto kFields<BgSummary> = fields("struct BgSummary", field("id", &BgSummary::id),
                                                  field("command", &BgSummary::command),
                                                  optional_field("label", &BgSummary::label),
                                                  field("status", &BgSummary::status),
                                                  optional_field("exit_code", &BgSummary::exit_code));
template struct Described<BgSummary>;

template <>
inline constexpr auto kFields<BgState> = fields("struct BgState", field("running_count", &BgState::running_count),
                                                field("recent_summaries", &BgState::recent_summaries));
template struct Described<BgState>;

}  // namespace corvane::util::json
