/*
 * Ties the usage and context structs to their JSON keys, one field table per struct, and emits the
 * codec code for each. The session's table nests the lane's, since its lanes member is a list of
 * lane records. Fields listed as defaulted may be missing when read; the others are plain fields.
 */
#include "ui/stats_state.h"

#include "util/json/field_table.h"

namespace corvane::util::json {

using ui::ContextState;
using ui::LaneStat;
using ui::SessionState;

// Keys are written in the order listed here, so moving an entry changes the text.
template <>
inline constexpr auto kFields<LaneStat> = fields("struct LaneStat", field("lane", &LaneStat::lane),
                                                 field("input_tokens", &LaneStat::input_tokens),
                                                 field("output_tokens", &LaneStat::output_tokens),
                                                 field("api_calls", &LaneStat::api_calls),
                                                 defaulted_field("model", &LaneStat::model),
                                                 field("cost", &LaneStat::cost));
template struct Described<LaneStat>;

// Of the two model names, only model_alias may be missing; model is required here, unlike the
// model of a lane.
template <>
inline constexpr auto kFields<SessionState> = fields("struct SessionState",
                                                     field("total_input_tokens", &SessionState::total_input_tokens),
                                                     field("total_output_tokens", &SessionState::total_output_tokens),
                                                     field("total_api_calls", &SessionState::total_api_calls),
                                                     field("total_cost", &SessionState::total_cost),
                                                     defaulted_field("lanes", &SessionState::lanes),
                                                     field("model", &SessionState::model),
                                                     defaulted_field("provider_name", &SessionState::provider_name),
                                                     defaulted_field("model_alias", &SessionState::model_alias));
template struct Described<SessionState>;

// A missing threshold reads as 0.8, although a default-constructed ContextState holds 0.0, so the
// fallback has to be given explicitly.
template <>
inline constexpr auto kFields<ContextState> =
    fields("struct ContextState", field("current_usage", &ContextState::current_usage),
           field("window_size", &ContextState::window_size),
           defaulted_field("compaction_enabled", &ContextState::compaction_enabled),
           defaulted_field("compaction_threshold", &ContextState::compaction_threshold, 0.8));
// Matches the extern declaration in the header; without it, users of this codec would not link.
template struct Described<ContextState>;

}  // namespace corvane::util::json
