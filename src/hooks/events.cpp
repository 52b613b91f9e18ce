/*
 * Judges tool outcomes from the result text alone, by a case-sensitive prefix.
 */
#include "hooks/hook_events.h"

namespace corvane::hooks {

bool tool_succeeded(std::string_view result) { return !result.starts_with("Error:"); }

}  // namespace corvane::hooks
