#include "util/field_texts.h"

#include <array>

#include <gtest/gtest.h>

namespace corvane::util {
namespace {

TEST(UtilFieldTexts, ExpectedListByLength) {
  constexpr std::array<std::string_view, 4> top{"providers", "mcps", "profiles", "general"};
  EXPECT_EQ(unknown_field("Profiles", top),
            "unknown field `Profiles`, expected one of `providers`, `mcps`, `profiles`, `general`");
  EXPECT_EQ(unknown_field("general", std::span(top).subspan(2, 1)), "unknown field `general`, expected `profiles`");
  EXPECT_EQ(unknown_field("x", std::span(top).subspan(0, 2)), "unknown field `x`, expected `providers` or `mcps`");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_variant("Red", std::span(top).subspan(0, 1)), "unknown variant `Red`, expected `providers`");
}

TEST(UtilFieldTexts, UnexpectedDescriptions) {
  struct Case {
    Unexpected found;
    std::string_view want;
  };
  const Case cases[] = {
      {{Unexpected::Map{}}, "invalid type: map, expected a sequence"},
      {{Unexpected::Sequence{}}, "invalid type: sequence, expected a sequence"},
      {{Unexpected::Unit{}}, "invalid type: unit value, expected a sequence"},
      {{Unexpected::Str{"x y"}}, "invalid type: string \"x y\", expected a sequence"},
      {{Unexpected::Signed{-3}}, "invalid type: integer `-3`, expected a sequence"},
      {{Unexpected::Unsigned{18446744073709551615u}}, "invalid type: integer `18446744073709551615`, expected a sequence"},
      {{Unexpected::Float{1.0}}, "invalid type: floating point `1.0`, expected a sequence"},
      {{Unexpected::Float{0.1}}, "invalid type: floating point `0.1`, expected a sequence"},
      {{Unexpected::Bool{false}}, "invalid type: boolean `false`, expected a sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(invalid_type(c.found, "a sequence"), c.want);
  }
  EXPECT_EQ(duplicate_field("mcps"), "duplicate field `mcps`");
  EXPECT_EQ(missing_field("agents"), "missing field `agents`");
}

}  // namespace
}  // namespace corvane::util
