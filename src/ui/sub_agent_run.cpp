/*
 * Gives a pause state its text name and a sub-agent run its JSON fields.
 */
#include "ui/sub_agent_run.h"

#include "util/json/field_table.h"

namespace corvane::ui {

// The enumerator's value is the index, so enum and name array must keep the same order: Paused is
// 2 and gives "paused".
std::string_view to_string(PauseState pause) { return kPauseStates[static_cast<std::size_t>(pause)]; }

}  // namespace corvane::ui

namespace corvane::util::json {

using ui::SubAgentRun;

template <>
inline constexpr auto kFields<SubAgentRun> = fields("struct SubAgentRun", field("role", &SubAgentRun::role),
                                                    field("pausable", &SubAgentRun::pausable),
                                                    field("pause", &SubAgentRun::pause));
template struct Described<SubAgentRun>;

}  // namespace corvane::util::json
