// The scalar rules of the reader, read as whole one-value documents.
#include "config/yaml/reader.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvane::config {
namespace {

// Flattens success and failure into one string, so that reads of different types fit in one table.
// Of a failure only the message is kept, not the path or the mark. Numbers go through
// std::to_string, which prints a double with six decimals, so 3 read as a double gives "3.000000".
template <class T>
std::string outcome(std::string_view text) {
  auto r = read_document<T>(text);
  if (!r) return "error: " + r.error().message;
  // The chain has to be constexpr: std::to_string takes no string or optional, so the last branch
  // must not be compiled for those types.
  if constexpr (std::is_same_v<T, std::string>) return *r;
  else if constexpr (std::is_same_v<T, bool>) return *r ? "true" : "false";
  else if constexpr (std::is_same_v<T, std::optional<std::string>>) return *r ? "some " + **r : "none";
  else return std::to_string(*r);
}

// Looks at what a value resolves to before any target type is asked for. Null and the booleans are
// matched in lower case, capitalised or upper case only; mixed forms such as "nULL", and anything
// quoted, stay text.
TEST(ConfigReader, CoreSchemaResolution) {
  struct Case {
    std::string_view text, found;
  };
  // A leading zero does not mean octal, so 007 is 7, while 0o17 is 8 + 7 = 15 and 0x1F is 16 + 15
  // = 31. A prefix or exponent without digits falls back to text, as does a digit group with an
  // underscore.
  const Case cases[] = {
      {"~", "unit value"},
      {"null", "unit value"},
      {"Null", "unit value"},
      {"NULL", "unit value"},
      {"nULL", "string \"nULL\""},
      {"'~'", "string \"~\""},
      {"true", "boolean `true`"},
      {"True", "boolean `true`"},
      {"FALSE", "boolean `false`"},
      {"tRUE", "string \"tRUE\""},
      {"yes", "string \"yes\""},
      {"007", "integer `7`"},
      {"+5", "integer `5`"},
      {"-5", "integer `-5`"},
      {"0x1F", "integer `31`"},
      {"0o17", "integer `15`"},
      {"0x", "string \"0x\""},
      {"1_000", "string \"1_000\""},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {".5", "floating point `0.5`"},
      {"-5.", "floating point `-5.0`"},
      {"1e3", "floating point `1000.0`"},
      {"1e", "string \"1e\""},
      {".", "string \".\""},
      {".inf", "floating point `inf`"},
      {"-.Inf", "floating point `-inf`"},
      {".NaN", "floating point `NaN`"},
      {"\"5\"", "string \"5\""},
      {"[1]", "sequence"},
      {"{a: 1}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Document doc = parse_document(c.text);
    // Has to stop the test on failure, since the next line dereferences the root.
    ASSERT_TRUE(doc.root);
    EXPECT_EQ(found_in(*doc.root).describe(), c.found);
  }
}

// Two kinds of failure are told apart: "invalid value" is an integer outside the target's range,
// "invalid type" is a value of another kind.
TEST(ConfigReader, Scalars) {
  struct Case {
    std::string got, want;
  };
  // A sign before a hex prefix makes the value text, so -0x10 is a type error. An integer is
  // accepted where a double is wanted, but not the reverse: 1e3 is refused for an unsigned integer
  // although it is whole.
  const Case cases[] = {
      {outcome<std::uint8_t>("255"), "255"},
      {outcome<std::uint8_t>("256"), "error: invalid value: integer `256`, expected u8"},
      {outcome<std::int8_t>("-129"), "error: invalid value: integer `-129`, expected i8"},
      {outcome<std::int32_t>("-0x10"), "error: invalid type: string \"-0x10\", expected i32"},
      {outcome<std::int64_t>("-9223372036854775808"), "-9223372036854775808"},
      {outcome<std::int64_t>("9223372036854775808"),
       "error: invalid value: integer `9223372036854775808`, expected i64"},
      {outcome<std::uint64_t>("18446744073709551615"), "18446744073709551615"},
      {outcome<std::uint64_t>("1e3"), "error: invalid type: floating point `1000.0`, expected u64"},
      {outcome<std::uint32_t>("0x10"), "16"},
      {outcome<double>("3"), "3.000000"},
      {outcome<double>("-2.5e-1"), "-0.250000"},
      {outcome<double>("'1.5'"), "error: invalid type: string \"1.5\", expected f64"},
      {outcome<bool>("True"), "true"},
      {outcome<bool>("'true'"), "error: invalid type: string \"true\", expected a boolean"},
      {outcome<bool>("1"), "error: invalid type: integer `1`, expected a boolean"},
      // Text keeps any scalar as written.
      {outcome<std::string>("0o17"), "0o17"},
      {outcome<std::string>("~"), "~"},
      {outcome<std::string>("---\n"), ""},
      {outcome<std::string>("[a]"), "error: invalid type: sequence, expected a string"},
      // An optional value is absent only for an unquoted null.
      {outcome<std::optional<std::string>>("NULL"), "none"},
      {outcome<std::optional<std::string>>("---\n"), "none"},
      {outcome<std::optional<std::string>>("'null'"), "some null"},
      {outcome<std::optional<std::string>>("\"\""), "some "},
      {outcome<std::optional<std::string>>("nil"), "some nil"},
  };
  // The reads already ran while the table was built; this loop only compares their outcomes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ConfigReader, NumbersBeyondIntegers) {
  const auto nan = read_document<double>(".nan");
  ASSERT_TRUE(nan);
  // NaN never equals itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(*nan));
  // Too large for 64 bits: still a number, so a float place takes it.
  EXPECT_EQ(read_document<double>("18446744073709551616"), 18446744073709551616.0);
  // 2^64 is one past the largest unsigned 64-bit value, and its negative is below the signed
  // minimum. Both are powers of two, which a double holds exactly, so plain equality works.
  EXPECT_EQ(read_document<double>("-18446744073709551616"), -18446744073709551616.0);
}

}  // namespace
}  // namespace corvane::config
