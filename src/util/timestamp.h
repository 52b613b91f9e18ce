// Instants and their RFC 3339 text. Stored records carry UTC
// ("2024-05-01T10:00:00Z"), chat rows local time with its offset
// ("2024-05-01T12:00:00+02:00"), notices milliseconds since the epoch.
// Pure functions apart from now() and the local-zone lookups (which read
// the process's time zone through localtime_r); any thread.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::util {

// Seconds since 1970-01-01T00:00:00Z and nanoseconds within that second;
// covers every date an RFC 3339 text can name.
class Timestamp {
 public:
  constexpr Timestamp() = default;
  // REQUIRES: nanos < 1'000'000'000.
  constexpr Timestamp(std::int64_t seconds, std::uint32_t nanos) : seconds_(seconds), nanos_(nanos) {}

  [[nodiscard]] static Timestamp now();
  [[nodiscard]] static Timestamp from_time_point(std::chrono::system_clock::time_point point);
  [[nodiscard]] static Timestamp from_unix_millis(std::int64_t millis);

  // Saturates outside the clock's range (about the years 1678 to 2262).
  [[nodiscard]] std::chrono::system_clock::time_point to_time_point() const;
  // Whole seconds times 1000 plus the milliseconds of the second, rounded down.
  [[nodiscard]] std::int64_t unix_millis() const;

  [[nodiscard]] std::int64_t seconds() const { return seconds_; }
  [[nodiscard]] std::uint32_t nanos() const { return nanos_; }
  [[nodiscard]] friend auto operator<=>(const Timestamp&, const Timestamp&) = default;

 private:
  std::int64_t seconds_ = 0;
  std::uint32_t nanos_ = 0;
};

// Calendar fields of an instant seen at some offset from UTC.
struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanos;
  int offset_seconds;  // local time minus UTC
};

[[nodiscard]] CivilTime to_civil(Timestamp at, int offset_seconds);
// The offset of the machine's time zone in force at `at`.
[[nodiscard]] int local_offset_seconds(Timestamp at);
[[nodiscard]] CivilTime to_local_civil(Timestamp at);

// RFC 3339: date "T" time, a fraction only when the nanoseconds are not zero
// (3, 6 or 9 digits, the fewest that are exact), then "Z" at offset zero or
// "+02:00"-style (offsets rounded to the minute). Years outside 0..9999
// get a sign and at least four digits.
[[nodiscard]] std::string format_rfc3339(const CivilTime& time);
[[nodiscard]] std::string format_rfc3339_utc(Timestamp at);
// The same text without allocating, for writers that copy it on.
struct TimeText {
  char bytes[48];
  std::size_t size;
  [[nodiscard]] std::string_view view() const { return {bytes, size}; }
};
[[nodiscard]] TimeText rfc3339_text(const CivilTime& time);
[[nodiscard]] std::string format_rfc3339_local(Timestamp at);

struct TimeError {
  std::string message;  // "input contains invalid characters", ...
  std::string context;
};

// Reads RFC 3339 text with any offset, to nanosecond precision, leniently,
// as stored files have it: "t" or a blank may stand for "T", blanks may stand
// between the parts and before the offset, which may be "Z", "z", "UTC" in
// any case, or +hh:mm / +hhmm ("−" accepted for "-"); one or two digits
// for month, day, hour, minute and second; fraction digits beyond nine are
// ignored; second 60 reads as the first instant of the next minute.
// Errors: "input contains invalid characters", "premature end of input",
// "trailing input", "input is out of range".
[[nodiscard]] std::expected<Timestamp, TimeError> parse_rfc3339(std::string_view text);

}  // namespace corvane::util
