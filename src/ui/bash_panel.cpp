#include "ui/bash_panel.h"

#include "util/json/field_table.h"

namespace corvane::ui {

std::string_view to_string(BashPanelVisibility visibility) {
  return kBashPanelVisibilities[static_cast<std::size_t>(visibility)];
}

}  // namespace corvane::ui

namespace corvane::util::json {

using ui::BashPanelState;

template <>
inline constexpr auto kFields<BashPanelState::Running> =
    fields("struct variant BashPanelState::Running", field("command", &BashPanelState::Running::command),
           field("pid", &BashPanelState::Running::pid), field("started_at", &BashPanelState::Running::started_at),
           field("tail", &BashPanelState::Running::tail));

template <>
inline constexpr auto kFields<BashPanelState::Finished> = fields(
    "struct variant BashPanelState::Finished", field("command", &BashPanelState::Finished::command),
    field("exit_code", &BashPanelState::Finished::exit_code),
    field("duration_secs", &BashPanelState::Finished::duration_secs), field("tail", &BashPanelState::Finished::tail));

// An idle panel ignores any other keys.
template <>
inline constexpr auto kFields<BashPanelState> = tagged("kind", "internally tagged enum BashPanelState",
                                                       &BashPanelState::value,
                                                       unit_alternative<BashPanelState::Idle>("idle"),
                                                       alternative("running", kFields<BashPanelState::Running>),
                                                       alternative("finished", kFields<BashPanelState::Finished>))
                                                    .numbered_tags();
template struct Described<BashPanelState>;

}  // namespace corvane::util::json
