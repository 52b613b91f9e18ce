#include "ui/bg_state.h"

#include <algorithm>

#include "ui/json_support.h"

namespace corvane::ui {
namespace {

constexpr std::size_t kRecentSummaries = 5;

}  // namespace

BgSummary BgSummary::of(const tools::BgListEntry& entry) {
  BgSummary summary;
  summary.id = entry.id;
  summary.command = entry.command;
  summary.label = entry.label;
  summary.status = entry.exited ? "exited" : "running";
  if (entry.exited) summary.exit_code = entry.exit_code;
  return summary;
}

BgState BgState::of(std::span<const tools::BgListEntry> list, std::uint64_t running_count) {
  BgState bg;
  bg.running_count = running_count;
  const std::size_t n = std::min(list.size(), kRecentSummaries);
  for (std::size_t i = 0; i < n; ++i) bg.recent_summaries.push_back(BgSummary::of(list[i]));
  return bg;
}

nlohmann::ordered_json to_json(const BgSummary& summary) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = summary.id;
  out["command"] = summary.command;
  out["label"] = detail::or_null(summary.label);
  out["status"] = summary.status;
  out["exit_code"] = detail::or_null(summary.exit_code);
  return out;
}

nlohmann::ordered_json to_json(const BgState& bg) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["running_count"] = bg.running_count;
  out["recent_summaries"] = detail::array_of(bg.recent_summaries);
  return out;
}

}  // namespace corvane::ui

namespace corvane::util::json {

Result<ui::BgSummary> Codec<ui::BgSummary>::read(Reader& reader) {
  ui::BgSummary summary;
  StructReader s("struct BgSummary");
  s.required("id", summary.id)
      .required("command", summary.command)
      .optional("label", summary.label)
      .required("status", summary.status)
      .optional("exit_code", summary.exit_code);
  TRY(s.read(reader));
  return summary;
}

Result<ui::BgState> Codec<ui::BgState>::read(Reader& reader) {
  ui::BgState bg;
  StructReader s("struct BgState");
  s.required("running_count", bg.running_count).required("recent_summaries", bg.recent_summaries);
  TRY(s.read(reader));
  return bg;
}

}  // namespace corvane::util::json
