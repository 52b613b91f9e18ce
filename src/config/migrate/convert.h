// The conversion of a global config.yaml written in the layout used up to
// 0.23 into the current layout (`providers`, `mcps`, `profiles`,
// `general`), with one plain-English notice per change the user should
// know about. Works on values only: deterministic, reads and writes
// nothing. Pure; any thread.
#pragma once

#include "config/migrate/records.h"

namespace corvane::config::migrate {

// The new tree (a mapping) and its notices, or the first structural error.
[[nodiscard]] Converted<Conversion> migrate(const Node& root);

}  // namespace corvane::config::migrate
