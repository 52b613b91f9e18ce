/*
 * Converts between instants, calendar fields and RFC 3339 text. An instant is whole seconds since
 * 1970 plus nanoseconds that count forward, also before 1970, which is why the splits use
 * floor_div. Reading passes one string_view through small helpers that each consume what they
 * accept or return a Fault, so the order of calls in parse is the grammar. Writing goes through
 * to_civil, which applies an offset, and rfc3339_text, which fills a fixed buffer. Only the local
 * forms depend on the process's time zone.
 */
#include "util/timestamp.h"

#include <cstdlib>
#include <ctime>
#include <limits>

namespace corvane::util {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMinYear = -262144;  // the years a stored date may name
constexpr std::int64_t kMaxYear = 262143;

// C++ division cuts toward zero; this takes one off when the signs differ and something remains,
// so -1 / 1000 gives -1 and the remainder stays non-negative for a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  const std::int64_t era = floor_div(y, 400);
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01. For that date y is 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. Day 0 becomes doe 135080 in era 4, then yoe 369, doy 306 and mp
// 10, which is January 1 of 1600 + 369 + 1 = 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12, as it indexes the table; parse has checked the month before it calls
  // this.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// ---- parsing: RFC 3339 with the leniencies in timestamp.h ----

enum class Fault { Invalid, TooShort, TooLong, OutOfRange };

template <class T>
using Scan = std::expected<T, Fault>;

std::string_view fault_text(Fault f) {
  switch (f) {
    case Fault::Invalid: return "input contains invalid characters";
    case Fault::TooShort: return "premature end of input";
    case Fault::TooLong: return "trailing input";
    case Fault::OutOfRange: break;
  }
  return "input is out of range";
}

// The code point at the front of `s` and its length; a bad byte is a
// one-byte character that is no blank.
std::uint32_t front_char(std::string_view s, std::size_t& length) {
  // `s` must not be empty, since the lead byte is read at once; trim_start checks that before each
  // call.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  length = 1;
  const unsigned lead = b(0);
  std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0xFFFD;
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C2 A0 gives 2, then 2 * 64 + 0x20 = 0xA0.
  std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  length = n;
  return cp;
}

// The Unicode White_Space characters.
bool is_blank(std::uint32_t c) {
  return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

template <class Pred>
void trim_start(std::string_view& s, Pred pred) {
  while (!s.empty()) {
    std::size_t n = 0;
    // front_char sets the length to at least 1, so the loop moves on with each accepted character.
    if (!pred(front_char(s, n))) return;
    s.remove_prefix(n);
  }
}

void trim_blanks(std::string_view& s) { trim_start(s, is_blank); }

// Reads `min` to `max` digits and leaves any further ones in `s` for the next step. `s` is
// advanced only on success.
Scan<std::int64_t> number(std::string_view& s, std::size_t min, std::size_t max) {
  if (s.size() < min) return std::unexpected(Fault::TooShort);
  std::int64_t n = 0;
  std::size_t i = 0;
  for (; i < s.size() && i < max; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') {
      if (i < min) return std::unexpected(Fault::Invalid);
      break;
    }
    // Tested before multiplying, since signed overflow would be undefined. Only a signed year,
    // whose digits are not limited, can be long enough to get here.
    if (n > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::unexpected(Fault::OutOfRange);
    n = n * 10 + (c - '0');
  }
  s.remove_prefix(i);
  return n;
}

// A numeric field: blanks, then up to `width` digits (or, when `sign` and
// a sign leads, any number of them), checked against [lo, hi].
Scan<std::int64_t> field(std::string_view& s, std::size_t width, bool sign, std::int64_t lo, std::int64_t hi) {
  trim_blanks(s);
  std::int64_t v = 0;
  if (sign && !s.empty() && (s[0] == '-' || s[0] == '+')) {
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    // "+12026" is read whole, while an unsigned "12026" stops after 1202 and then fails at the
    // separator, which finds a 6.
    auto n = number(s, 1, std::numeric_limits<std::size_t>::max());
    if (!n) return n;
    v = negative ? -*n : *n;
  } else {
    auto n = number(s, 1, width);
    if (!n) return n;
    v = *n;
  }
  if (v < lo || v > hi) return std::unexpected(Fault::OutOfRange);
  return v;
}

Scan<void> literal(std::string_view& s, char c) {
  trim_blanks(s);  // the blank item before each separator
  if (s.empty()) return std::unexpected(Fault::TooShort);
  if (s[0] != c) return std::unexpected(Fault::Invalid);
  s.remove_prefix(1);
  return {};
}

// Reads "UTC" or "Z" in either letter case, or a sign with two-digit hours and minutes, and
// returns seconds east of UTC: "-03:30" gives -(3 * 3600 + 30 * 60) = -12600.
Scan<int> offset(std::string_view& s) {
  trim_blanks(s);
  if (s.size() >= 3) {
    const auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    if (upper(s[0]) == 'U' && upper(s[1]) == 'T' && upper(s[2]) == 'C') {
      s.remove_prefix(3);
      return 0;
    }
  }
  if (s.empty()) return std::unexpected(Fault::TooShort);
  if (s[0] == 'Z' || s[0] == 'z') {
    s.remove_prefix(1);
    return 0;
  }
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  } else if (s.starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
    negative = true;
    s.remove_prefix(3);
  } else {
    return std::unexpected(Fault::Invalid);
  }
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (s.size() < 2) return std::unexpected(Fault::TooShort);
  if (!digit(s[0]) || !digit(s[1])) return std::unexpected(Fault::Invalid);
  const int hours = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  // The colon is optional and blanks may surround it, so "+0530" and "+05 : 30" read alike. The
  // minutes are required: "+05" ends as TooShort.
  trim_start(s, [](std::uint32_t c) { return c == ':' || is_blank(c); });
  if (s.size() < 2) return std::unexpected(Fault::TooShort);
  // Two digits from 60 to 99 are a number out of range; anything else that is not a minute is
  // invalid.
  if (s[0] >= '6' && s[0] <= '9' && digit(s[1])) return std::unexpected(Fault::OutOfRange);
  if (!(s[0] >= '0' && s[0] <= '5') || !digit(s[1])) return std::unexpected(Fault::Invalid);
  const int minutes = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  const int total = hours * 3600 + minutes * 60;
  return negative ? -total : total;
}

Scan<Timestamp> parse(std::string_view s) {
  // Accepts any 32-bit year for now. The narrower limits are tested after the whole text is read,
  // so a malformed rest is reported first.
  const auto year =
      field(s, 4, true, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  if (!year) return std::unexpected(year.error());
  if (auto r = literal(s, '-'); !r) return std::unexpected(r.error());
  const auto month = field(s, 2, false, 1, 12);
  if (!month) return std::unexpected(month.error());
  if (auto r = literal(s, '-'); !r) return std::unexpected(r.error());
  const auto day = field(s, 2, false, 1, 31);
  if (!day) return std::unexpected(day.error());

  // No blanks are skipped before this test, because a space may itself be the separator between
  // date and time.
  if (s.empty()) return std::unexpected(Fault::TooShort);
  if (s[0] != 'T' && s[0] != 't' && s[0] != ' ') return std::unexpected(Fault::Invalid);
  s.remove_prefix(1);

  const auto hour = field(s, 2, false, 0, 23);
  if (!hour) return std::unexpected(hour.error());
  if (auto r = literal(s, ':'); !r) return std::unexpected(r.error());
  const auto minute = field(s, 2, false, 0, 59);
  if (!minute) return std::unexpected(minute.error());
  if (auto r = literal(s, ':'); !r) return std::unexpected(r.error());
  // Admits 60 for a leap second. The sum below carries it over, so 23:59:60 becomes 00:00:00 of
  // the next day.
  const auto second = field(s, 2, false, 0, 60);
  if (!second) return std::unexpected(second.error());
  std::int64_t nanos = 0;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    const std::size_t before = s.size();
    const auto digits = number(s, 1, 9);
    if (!digits) return std::unexpected(digits.error());
    constexpr std::int64_t kScale[] = {0, 100'000'000, 10'000'000, 1'000'000, 100'000, 10'000, 1'000, 100, 10, 1};
    // The difference in size is the number of digits read: ".25" gives 25 * 10,000,000 =
    // 250,000,000. Digits after the ninth are skipped, not rounded.
    nanos = *digits * kScale[before - s.size()];
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') s.remove_prefix(1);
  }
  const auto off = offset(s);
  if (!off) return std::unexpected(off.error());
  trim_blanks(s);
  if (!s.empty()) return std::unexpected(Fault::TooLong);

  // A whole date that exists, an offset under a day, and a UTC result that
  // is still a date chrono can hold.
  if (*year < kMinYear || *year > kMaxYear) return std::unexpected(Fault::OutOfRange);
  const auto m = static_cast<unsigned>(*month);
  const auto d = static_cast<unsigned>(*day);
  if (d > days_in_month(*year, m)) return std::unexpected(Fault::OutOfRange);
  if (*off <= -86400 || *off >= 86400) return std::unexpected(Fault::OutOfRange);
  const std::int64_t local = days_from_civil(*year, m, d) * 86400 + *hour * 3600 + *minute * 60 + *second;
  // The text names local time, so the offset is taken off: 12:00 at +02:00 is 10:00 UTC.
  const std::int64_t utc = local - *off;
  // The offset can push a valid date over the edge: +262143-12-31T23:30:00-01:00 falls in the next
  // year and is refused.
  if (utc < days_from_civil(kMinYear, 1, 1) * 86400 || utc >= days_from_civil(kMaxYear + 1, 1, 1) * 86400) {
    return std::unexpected(Fault::OutOfRange);
  }
  return Timestamp(utc, static_cast<std::uint32_t>(nanos));
}

}  // namespace

Timestamp Timestamp::now() { return from_time_point(std::chrono::system_clock::now()); }

Timestamp Timestamp::from_time_point(std::chrono::system_clock::time_point point) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch()).count();
  const std::int64_t seconds = floor_div(ns, kNanosPerSecond);
  // One nanosecond before 1970 is second -1 with 999,999,999 nanoseconds.
  return Timestamp(seconds, static_cast<std::uint32_t>(ns - seconds * kNanosPerSecond));
}

Timestamp Timestamp::from_unix_millis(std::int64_t millis) {
  const std::int64_t seconds = floor_div(millis, 1000);
  return Timestamp(seconds, static_cast<std::uint32_t>((millis - seconds * 1000) * 1'000'000));
}

std::chrono::system_clock::time_point Timestamp::to_time_point() const {
  using std::chrono::nanoseconds;
  // 64-bit nanoseconds reach only from about 1677 to 2262, and a parsed date may lie far outside,
  // so the result is clamped at both ends.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t ns = 0;
  // Dividing the limit avoids a product that could overflow. With no nanoseconds the last second
  // to pass is 9,223,372,036.
  if (seconds_ > (kMax - nanos_) / kNanosPerSecond) {
    ns = kMax;
  } else if (seconds_ < kMin / kNanosPerSecond + 1) {
    ns = kMin;
  } else {
    ns = seconds_ * kNanosPerSecond + nanos_;
  }
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(ns)));
}

// Drops what is below a millisecond, toward the past: second -1 with 999,999,999 nanoseconds gives
// -1000 + 999 = -1.
std::int64_t Timestamp::unix_millis() const { return seconds_ * 1000 + nanos_ / 1'000'000; }

CivilTime to_civil(Timestamp at, int offset_seconds) {
  const std::int64_t local = at.seconds() + offset_seconds;
  // Floored so that the time of day stays within 0 to 86399: one second before 1970 is day -1 at
  // 86399, or 23:59:59.
  const std::int64_t days = floor_div(local, 86400);
  const std::int64_t in_day = local - days * 86400;
  CivilTime t{};
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<unsigned>(in_day / 3600);
  t.minute = static_cast<unsigned>(in_day / 60 % 60);
  t.second = static_cast<unsigned>(in_day % 60);
  t.nanos = at.nanos();
  t.offset_seconds = offset_seconds;
  return t;
}

// The offset is looked up for the given instant, not for today, so summer and winter dates can
// differ. If the C library cannot convert the instant, UTC is used.
int local_offset_seconds(Timestamp at) {
  const auto t = static_cast<std::time_t>(at.seconds());
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<int>(tm.tm_gmtoff);
}

CivilTime to_local_civil(Timestamp at) { return to_civil(at, local_offset_seconds(at)); }

TimeText rfc3339_text(const CivilTime& t) {
  TimeText out{};
  char* p = out.bytes;
  // Writes right to left, filling with zeros, then moves `p` past the field. A value wider than
  // `width` would lose its leading digits.
  const auto digits = [&p](std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    p += width;
  };
  // Outside four digits the year carries a sign, which field needs in order to read more than four
  // back.
  if (t.year >= 0 && t.year <= 9999) {
    digits(static_cast<std::uint64_t>(t.year), 4);
  } else {
    *p++ = t.year < 0 ? '-' : '+';
    // Negating as unsigned is defined even for the smallest 64-bit value.
    const std::uint64_t magnitude =
        t.year < 0 ? 0 - static_cast<std::uint64_t>(t.year) : static_cast<std::uint64_t>(t.year);
    int width = 4;
    // Adds a place for each digit beyond four: 12026 leaves 1, so the width is 5, while -5 is
    // written as "-0005".
    for (std::uint64_t rest = magnitude / 10000; rest != 0; rest /= 10) ++width;
    digits(magnitude, width);
  }
  const auto field = [&](char separator, unsigned value) {
    *p++ = separator;
    digits(value, 2);
  };
  field('-', t.month);
  field('-', t.day);
  field('T', t.hour);
  field(':', t.minute);
  field(':', t.second);
  // Uses three, six or nine digits, the fewest that lose nothing: 250,000,000 is ".250" and 1,500
  // is ".000001500".
  if (t.nanos != 0) {
    *p++ = '.';
    if (t.nanos % 1'000'000 == 0) {
      digits(t.nanos / 1'000'000, 3);
    } else if (t.nanos % 1'000 == 0) {
      digits(t.nanos / 1'000, 6);
    } else {
      digits(t.nanos, 9);
    }
  }
  if (t.offset_seconds == 0) {
    *p++ = 'Z';
  } else {
    // The text has no room for offset seconds, so they are rounded to the nearest minute: 1172
    // becomes 20 minutes, "+00:20".
    const int minutes = (std::abs(t.offset_seconds) + 30) / 60;
    *p++ = t.offset_seconds < 0 ? '-' : '+';
    digits(static_cast<unsigned>(minutes / 60), 2);
    *p++ = ':';
    digits(static_cast<unsigned>(minutes % 60), 2);
  }
  out.size = static_cast<std::size_t>(p - out.bytes);
  return out;
}

// The view points into a temporary that ends with this statement, so the text is copied out here.
std::string format_rfc3339(const CivilTime& t) { return std::string(rfc3339_text(t).view()); }

std::string format_rfc3339_utc(Timestamp at) { return format_rfc3339(to_civil(at, 0)); }

std::string format_rfc3339_local(Timestamp at) { return format_rfc3339(to_local_civil(at)); }

std::expected<Timestamp, TimeError> parse_rfc3339(std::string_view text) {
  auto r = parse(text);
  if (!r) return std::unexpected(TimeError{std::string(fault_text(r.error())), {}});
  return *r;
}

}  // namespace corvane::util
