// A point in time together with the UTC offset it is shown at: the local
// time of chat rows and UI records. Plain value; any thread.
#pragma once

#include <string>

#include "util/json/codecs.h"
#include "util/timestamp.h"

namespace corvane::ui {

struct LocalTime {
  util::Timestamp instant;
  int offset_seconds = 0;  // local time minus UTC

  // The machine's local time zone, with the offset in force at that instant.
  [[nodiscard]] static LocalTime now();
  [[nodiscard]] static LocalTime of(util::Timestamp at);

  // RFC 3339 with this offset: "2025-03-01T10:15:00.500+02:00", "...Z".
  [[nodiscard]] std::string to_string() const;

  [[nodiscard]] bool operator==(const LocalTime&) const = default;
};

}  // namespace corvane::ui

// Written as to_string() gives it; read from RFC 3339 text with any offset,
// converted to the machine's local time.
template <>
struct corvane::util::json::Codec<corvane::ui::LocalTime> {
  static Result<corvane::ui::LocalTime> read(Reader& reader);
  static void write(Out& out, const corvane::ui::LocalTime& time) {
    out.string(rfc3339_text(to_civil(time.instant, time.offset_seconds)).view());
  }
};
