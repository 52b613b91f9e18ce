/*
 * Fixes the local UTC offset when a time is made, so later formatting uses the stored offset and
 * does not look up the zone again.
 */
#include "ui/local_time.h"

#include "util/json/id_time_codecs.h"

namespace corvane::ui {

LocalTime LocalTime::now() { return of(util::Timestamp::now()); }

LocalTime LocalTime::of(util::Timestamp at) { return LocalTime{at, util::local_offset_seconds(at)}; }

std::string LocalTime::to_string() const { return util::format_rfc3339(util::to_civil(instant, offset_seconds)); }

}  // namespace corvane::ui

namespace corvane::util::json {

// Only the instant survives reading: 10:00+02:00 becomes 08:00Z, then gets the local offset.
Result<ui::LocalTime> Codec<ui::LocalTime>::read(Reader& reader) {
  return ui::LocalTime::of(TRY(read_timestamp(reader)));
}

}  // namespace corvane::util::json
