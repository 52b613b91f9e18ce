// The log target of the state manager's lines. Internal to src/state.
#pragma once

#include <string_view>

namespace corvane::state {

inline constexpr std::string_view kLogTarget = "corvane::state::state_manager";

}  // namespace corvane::state
