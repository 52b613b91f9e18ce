// The times the session's state records, read from its clock: UTC for the
// stored record, local time for chat rows and panels.
#pragma once

#include "runtime/clock.h"
#include "ui/local_time.h"
#include "util/timestamp.h"

namespace corvane::state {

[[nodiscard]] inline util::Timestamp utc_now(const runtime::Clock& clock) {
  return util::Timestamp::from_time_point(clock.system_now());
}

[[nodiscard]] inline ui::LocalTime local_now(const runtime::Clock& clock) { return ui::LocalTime::of(utc_now(clock)); }

}  // namespace corvane::state
