/*
 * Gives the turn-end notice its names and its JSON form. to_json_text works from the field
 * description at the end, where the order of the entries sets the order of the keys.
 */
#include "state/turn_end.h"

#include "util/json/field_table.h"
#include "util/json/id_time_codecs.h"

namespace corvane::state {

// The enumerator's value indexes the table unchecked, so enum and table must keep the same order:
// Error is 1 and gives "error".
std::string_view to_string(TurnOutcome outcome) { return kTurnOutcomes[static_cast<std::size_t>(outcome)]; }

std::string_view to_string(TurnSource source) { return kTurnSources[static_cast<std::size_t>(source)]; }

std::string to_json_text(const TurnEnd& notice) { return util::json::to_text(notice, util::json::Layout::Compact); }

}  // namespace corvane::state

namespace corvane::util::json {

using state::TurnEnd;

template <>
inline constexpr auto kFields<TurnEnd> = tagged(
    "type", "internally tagged enum TurnEnd", &TurnEnd::type,
    when<TurnEnd::Type::TurnEnd>("turn_end",
                                 fields("struct variant TurnEnd::TurnEnd", field("convo", &TurnEnd::convo),
                                        optional_field("title", &TurnEnd::title), field("outcome", &TurnEnd::outcome),
                                        field("source", &TurnEnd::source), field("ts", &TurnEnd::ts))));
template struct Described<TurnEnd>;

}  // namespace corvane::util::json
