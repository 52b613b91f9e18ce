/*
 * Checks OptionalText against std::optional<std::string> as the model, over every pair from a
 * small set of values, then checks that a copy is independent of its source.
 */
#include "util/optional_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::util {
namespace {

// Compares, copies and converts as the std::optional<std::string> it stands for.
TEST(UtilOptionalText, BehavesAsTheOptionalItStandsFor) {
  // Both none and "" are listed because an empty text is present and must not compare equal to
  // none.
  const std::vector<std::optional<std::string>> values{std::nullopt, "", "a", "b"};
  for (const auto& a : values) {
    for (const auto& b : values) {
      SCOPED_TRACE(a.value_or("(none)") + " / " + b.value_or("(none)"));
      EXPECT_EQ(OptionalText(a) == OptionalText(b), a == b);
      EXPECT_EQ(OptionalText(a) == b, a == b);
      // A string_view cannot express absence, so only a present b is compared this way.
      if (b) {
        EXPECT_EQ(OptionalText(a) == std::string_view(*b), a == b);
      }
    }
    const OptionalText text(a);
    EXPECT_EQ(text.has_value(), a.has_value());
    EXPECT_EQ(text == std::nullopt, !a);
    EXPECT_EQ(text.value_or("-"), a.value_or("-"));
    EXPECT_EQ(static_cast<std::optional<std::string>>(text), a);
  }
  OptionalText original("kept");
  OptionalText copy = original;
  *copy += " and changed";
  EXPECT_TRUE(original == "kept") << "a copy holds a text of its own";
  EXPECT_TRUE(copy == "kept and changed");
  // nullopt converts to an empty OptionalText, whose assignment releases the text held before.
  copy = std::nullopt;
  EXPECT_FALSE(copy);
}

}  // namespace
}  // namespace corvane::util
