/*
 * Pins the exact text and values of the timestamp functions: formatting, parsing, local-zone
 * lookups and conversions to milliseconds and clock points. Most tests circle one instant, second
 * 1714557600 or 2024-05-01T10:00:00Z, so an expected text can be checked by adding its offset to
 * 10:00. Formatting cases are also parsed back, which ties the writer and the reader together.
 * Only the zone test touches process state: it changes TZ through a scoped helper, whose
 * destruction order matters.
 */
#include "util/timestamp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "testing/temp_dir.h"

namespace corvane::util {
namespace {

TEST(UtilTimestamp, WritesUtcWithTheFewestExactFractionDigits) {
  struct Case {
    Timestamp at;
    std::string_view want;
  };
  // Nanoseconds count forward from the second even before 1970, so {-1, 999'999'999} is one
  // nanosecond before the epoch. Fractions grow in groups of three digits: 120'000 ns is 120
  // microseconds, which three digits cannot hold, so six are written and the trailing zero stays.
  // The last two rows cross the limits of the unsigned four-digit year.
  const Case cases[] = {
      {{1714557600, 0}, "2024-05-01T10:00:00Z"},
      {{1714557600, 500'000'000}, "2024-05-01T10:00:00.500Z"},
      {{1714557600, 1'000}, "2024-05-01T10:00:00.000001Z"},
      {{1714557600, 123'456'789}, "2024-05-01T10:00:00.123456789Z"},
      {{1714557600, 120'000}, "2024-05-01T10:00:00.000120Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 999'999'999}, "1969-12-31T23:59:59.999999999Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
      {{-62135596800, 0}, "0001-01-01T00:00:00Z"},
      {{253402300800, 0}, "+10000-01-01T00:00:00Z"},
      {{-62198755200, 0}, "-0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_rfc3339_utc(c.at), c.want);
    auto back = parse_rfc3339(c.want);
    // Stops before the dereference below, since reading the value of a failed parse is undefined;
    // it also ends the remaining cases.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.at);
  }
}

TEST(UtilTimestamp, WritesOffsets) {
  const Timestamp at(1714557600, 0);
  EXPECT_EQ(format_rfc3339(to_civil(at, 7200)), "2024-05-01T12:00:00+02:00");
  // Nine and a half hours behind UTC: 10:00 minus 9:30 is 00:30 on the same day, while the next
  // case crosses back into April.
  EXPECT_EQ(format_rfc3339(to_civil(at, -(9 * 3600 + 30 * 60))), "2024-05-01T00:30:00-09:30");
  EXPECT_EQ(format_rfc3339(to_civil(at, -11 * 3600)), "2024-04-30T23:00:00-11:00");
  // The clock fields keep the 29 seconds; only the printed offset loses them.
  EXPECT_EQ(format_rfc3339(to_civil(at, 3600 + 29)), "2024-05-01T11:00:29+01:00");  // rounded to the minute
  EXPECT_EQ(format_rfc3339(to_civil(at, 0)), "2024-05-01T10:00:00Z");
}

// Sets TZ for one scope; the C library rereads it on the way in and out.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  // The override must end before tzset() runs, or the C library would reread the zone that is
  // being left. A plain member would be destroyed only after this body, hence the optional and its
  // explicit reset.
  ~TimeZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<test::ScopedEnv> env_;
};

TEST(UtilTimestamp, LocalTimeFollowsTheZone) {
  {
    // POSIX offsets are counted west of UTC, so CET-1 means one hour ahead. Summer time runs from
    // the last Sunday of March to the last Sunday of October.
    TimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");  // a POSIX rule: no zone files needed
    EXPECT_EQ(format_rfc3339_local(Timestamp(1714557600, 0)), "2024-05-01T12:00:00+02:00");  // summer time
    // Second 1704103200 is 2024-01-01T10:00:00Z, outside summer time, so the same zone now adds
    // one hour instead of two.
    EXPECT_EQ(format_rfc3339_local(Timestamp(1704103200, 250'000'000)), "2024-01-01T11:00:00.250+01:00");
    EXPECT_EQ(local_offset_seconds(Timestamp(1704103200, 0)), 3600);
    const CivilTime t = to_local_civil(Timestamp(1704103200, 0));
    EXPECT_EQ(t.hour, 11u);
    EXPECT_EQ(t.offset_seconds, 3600);
  }
  TimeZone utc("UTC0");
  EXPECT_EQ(format_rfc3339_local(Timestamp(1714557600, 0)), "2024-05-01T10:00:00Z");
}

TEST(UtilTimestamp, ParsesLeniently) {
  const Timestamp want(1714557600, 0);
  // Each text names 10:00:00Z: for example 05:30 at -04:30 gives 05:30 + 4:30. The literal with
  // the U+2212 minus is split in two because a hex escape takes every hex digit after it and would
  // swallow "04".
  const std::string_view same[] = {
      "2024-05-01T10:00:00Z",
      "2024-05-01t10:00:00z",
      "2024-05-01 10:00:00Z",
      "2024-05-01T12:00:00+02:00",
      "2024-05-01T12:00:00+0200",
      "2024-05-01T12:00:00 +02 00",
      "2024-05-01T05:30:00-04:30",
      "2024-05-01T05:30:00\xE2\x88\x92"
      "04:30",
      "2024-05-01T10:00:00UTC",
      "2024-05-01T10:00:00 utc",
      " 2024 - 05 - 01T 10 : 00 : 00 Z ",
      "2024-5-1T10:0:0Z",
      "2024-05-01T09:59:60Z",  // a leap second reads as the next instant
  };
  for (auto text : same) {
    SCOPED_TRACE(text);
    auto r = parse_rfc3339(text);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, want);
  }
  auto fraction = parse_rfc3339("2024-05-01T10:00:00.1234567891Z");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->nanos(), 123'456'789u);
  // A short fraction is scaled by its place, so .5 is 500'000'000 ns and not 5.
  auto short_fraction = parse_rfc3339("2024-05-01T12:00:00.5+02:00");
  ASSERT_TRUE(short_fraction);
  EXPECT_EQ(*short_fraction, Timestamp(1714557600, 500'000'000));
}

TEST(UtilTimestamp, ParseErrorTexts) {
  struct Case {
    std::string_view text, want;
  };
  // The message depends on where reading stops. "+02" ends while minutes are still due, whereas
  // "+2:00" fails because offset hours need two digits, unlike the clock hour. An unsigned year
  // stops after four digits, so the fifth in "20245" stands where a hyphen is due.
  const Case cases[] = {
      {"", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T10:00", "premature end of input"},
      {"2024-05-01T10:00:00", "premature end of input"},
      {"2024-05-01T10:00:00+02", "premature end of input"},
      {"2024-05-01T10:00:00.", "premature end of input"},
      {"x2024-05-01T10:00:00Z", "input contains invalid characters"},
      {"20245-05-01T10:00:00Z", "input contains invalid characters"},
      {"2024-05-01X10:00:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00.Z", "input contains invalid characters"},
      {"2024-05-01T10:00:00+2:00", "input contains invalid characters"},
      {"2024-05-01T10:00:00 EST", "input contains invalid characters"},
      {"2024-05-01T10:00:00Zjunk", "trailing input"},
      {"2024-05-01T10:00:00Z 1", "trailing input"},
      {"2024-13-01T10:00:00Z", "input is out of range"},
      {"2024-02-30T10:00:00Z", "input is out of range"},
      {"2023-02-29T10:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T10:00:61Z", "input is out of range"},
      {"2024-05-01T10:00:00+02:60", "input is out of range"},
      {"2024-05-01T10:00:00+24:00", "input is out of range"},
      {"+262144-01-01T00:00:00Z", "input is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.want);
  }
}

TEST(UtilTimestamp, EpochMillisAndClockPoints) {
  EXPECT_EQ(Timestamp(1714557600, 999'999'999).unix_millis(), 1714557600999);
  EXPECT_EQ(Timestamp(-1, 500'000'000).unix_millis(), -500);
  // Seconds round toward the past so that the nanoseconds stay non-negative: -1 ms becomes second
  // -1 plus 999 ms.
  EXPECT_EQ(Timestamp::from_unix_millis(-1), Timestamp(-1, 999'000'000));
  EXPECT_EQ(Timestamp::from_unix_millis(1714557600123), Timestamp(1714557600, 123'000'000));
  const Timestamp at(1714557600, 123'456'789);
  // Exact equality needs a system_clock that ticks in nanoseconds; a microsecond tick would lose
  // the final 789.
  EXPECT_EQ(Timestamp::from_time_point(at.to_time_point()), at);
  // This is 4.999999999 s before the epoch. Truncating toward zero would yield second -4 with a
  // negative remainder, so the conversion back has to floor.
  const Timestamp early(-5, 1);
  EXPECT_EQ(Timestamp::from_time_point(early.to_time_point()), early);
}

}  // namespace
}  // namespace corvane::util
