/*
 * Pins the exact wording of the shared problem texts and the two float layouts. Expected strings
 * are compared in full, so a changed quote, comma or digit shows up. Float results are compared as
 * text, which also tells 0.0 from -0.0 and lets the NaN case match.
 */
#include "util/field_texts.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace corvane::util {
namespace {

TEST(UtilFieldTexts, ExpectedListByLength) {
  constexpr std::array<std::string_view, 4> top{"providers", "mcps", "profiles", "general"};
  EXPECT_EQ(unknown_field("Profiles", top),
            "unknown field `Profiles`, expected one of `providers`, `mcps`, `profiles`, `general`");
  // Slices of the same array give lists of one and two names, which are worded without "one of".
  // The key need not be absent from the full list: the function only formats and does no lookup.
  EXPECT_EQ(unknown_field("general", std::span(top).subspan(2, 1)), "unknown field `general`, expected `profiles`");
  EXPECT_EQ(unknown_field("x", std::span(top).subspan(0, 2)), "unknown field `x`, expected `providers` or `mcps`");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_variant("Red", std::span(top).subspan(0, 1)), "unknown variant `Red`, expected `providers`");
}

TEST(UtilFieldTexts, UnexpectedDescriptions) {
  struct Case {
    Unexpected found;
    std::string want;
  };
  // Each description is checked through invalid_type, so the surrounding sentence is tested along
  // with it. The Float rows cover the added ".0", the kept sign of negative zero and the absence
  // of exponents, even for 1e300.
  const Case cases[] = {
      {{Unexpected::Map{}}, "invalid type: map, expected a sequence"},
      {{Unexpected::Sequence{}}, "invalid type: sequence, expected a sequence"},
      {{Unexpected::Unit{}}, "invalid type: unit value, expected a sequence"},
      {{Unexpected::Str{"x y"}}, "invalid type: string \"x y\", expected a sequence"},
      {{Unexpected::Signed{-3}}, "invalid type: integer `-3`, expected a sequence"},
      {{Unexpected::Unsigned{18446744073709551615u}},
       "invalid type: integer `18446744073709551615`, expected a sequence"},
      {{Unexpected::Float{1.0}}, "invalid type: floating point `1.0`, expected a sequence"},
      {{Unexpected::Float{0.1}}, "invalid type: floating point `0.1`, expected a sequence"},
      {{Unexpected::Float{1e300}},
       "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected a sequence"},
      {{Unexpected::Float{-0.0}}, "invalid type: floating point `-0.0`, expected a sequence"},
      {{Unexpected::Float{1.8446744073709552e19}},
       "invalid type: floating point `18446744073709552000.0`, expected a sequence"},
      {{Unexpected::Float{2.5e-7}}, "invalid type: floating point `0.00000025`, expected a sequence"},
      {{Unexpected::Bool{false}}, "invalid type: boolean `false`, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(invalid_type(c.found, "a sequence"), c.want);
  }
  EXPECT_EQ(duplicate_field("mcps"), "duplicate field `mcps`");
  EXPECT_EQ(missing_field("agents"), "missing field `agents`");
}

TEST(UtilFieldTexts, FloatTexts) {
  struct Case {
    double value;
    std::string_view json;
    std::string display;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Several rows sit on the borders of format_float's layouts: 1e15 against 1e16, and 0.00001
  // against 0.000001. In 1234567890123456.7 doubles lie a quarter apart, so the stored value is
  // ...456.75 and the shortest text naming it ends in .8. The rows 5e-324 and
  // 1.7976931348623157e308 are the smallest and largest positive doubles.
  const Case cases[] = {
      {0.0, "0.0", "0"},
      {-0.0, "-0.0", "-0"},
      {1.0, "1.0", "1"},
      {0.1, "0.1", "0.1"},
      {-0.2, "-0.2", "-0.2"},
      {1.5, "1.5", "1.5"},
      {123.456, "123.456", "123.456"},
      {1e15, "1000000000000000.0", "1000000000000000"},
      {1e16, "1e16", "10000000000000000"},
      {1.5e16, "1.5e16", "15000000000000000"},
      {1234567890123456.7, "1234567890123456.8", "1234567890123456.8"},
      {1e300, "1e300", "1" + std::string(300, '0')},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "0.00001", "0.00001"},
      {0.000001, "1e-6", "0.000001"},
      {1.5e-7, "1.5e-7", "0.00000015"},
      {5e-324, "5e-324", "0." + std::string(323, '0') + "5"},
      {1.7976931348623157e308, "1.7976931348623157e308", "17976931348623157" + std::string(292, '0')},
      {std::nan(""), "NaN", "NaN"},
      {inf, "inf", "inf"},
      {-inf, "-inf", "-inf"},
  };
  // Both formatters run on the same value, so a fault in the shared digit splitting tends to fail
  // both checks, a layout fault just one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(format_float(c.value), c.json);
    EXPECT_EQ(display_float(c.value), c.display);
  }
}

}  // namespace
}  // namespace corvane::util
