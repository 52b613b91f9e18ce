/*
 * Runs three functions against tables: one reads a version line, one ranks two versions, one reads
 * the service status. Rows run under a SCOPED_TRACE, so a failure shows its input. The version
 * rows go from text to Semver and back through to_string, which tests parsing and printing as a
 * pair.
 */
#include "version_check.h"

#include <gtest/gtest.h>

namespace corvane::desktop {
namespace {

TEST(ParseVersionOutput, Table) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Leading zeros are refused both in the main numbers ("01.2.3") and in a numeric pre-release
  // part ("1.2.3-01"). A blank first line gives none although the second line would parse.
  const Case cases[] = {
      {"corvane 0.30.0\n", "0.30.0"},
      {"corvane   0.30.0  \r\nlater lines\n", "0.30.0"},
      {"corvane 1.2.3-rc.1+build.5\n", "1.2.3-rc.1+build.5"},
      {"corvane-desktop 0.30.0\n", std::nullopt},
      {"corvane\n", std::nullopt},
      {"corvane 0.30\n", std::nullopt},
      {"corvane 0.30.0.1\n", std::nullopt},
      {"corvane 01.2.3\n", std::nullopt},
      {"corvane 1.2.3-01\n", std::nullopt},
      {"corvane v0.30.0\n", std::nullopt},
      {"\ncorvane 0.30.0\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = parse_version_output(c.text);
    EXPECT_EQ(v ? std::optional<std::string>(v->to_string()) : std::nullopt, c.want);
  }
}

TEST(ComparePrecedence, OrderedList) {
  // Each ranks below the next; the semantic-versioning rules' own example
  // list plus build data, which does not count.
  const char* ordered[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                           "1.0.0",      "1.0.1",        "1.1.0",         "1.10.0",
                           "2.0.0"};
  // All 13 x 13 pairs are compared, so each order is checked in both directions and each version
  // against itself.
  for (std::size_t i = 0; i < std::size(ordered); ++i) {
    for (std::size_t j = 0; j < std::size(ordered); ++j) {
      SCOPED_TRACE(std::string(ordered[i]) + " vs " + ordered[j]);
      const int want = i < j ? -1 : (i == j ? 0 : 1);
      EXPECT_EQ(compare_precedence(*Semver::parse(ordered[i]), *Semver::parse(ordered[j])), want);
    }
  }
  EXPECT_EQ(compare_precedence(*Semver::parse("1.0.0+a"), *Semver::parse("1.0.0+b")), 0);
}

TEST(IsServiceInstalled, Table) {
  struct Case {
    const char* out;
    std::optional<std::int32_t> code;
    bool want;
  };
  // The line alone is not enough: exit code 1 and a missing code both give false. The value is
  // matched whole and by case.
  const Case cases[] = {
      {"Service: corvane\nInstalled: true\nRunning: false\n", 0, true},
      {"   Installed:   true  \n", 0, true},
      {"Installed: true\n", 1, false},
      {"Installed: true\n", std::nullopt, false},
      {"Installed: false\n", 0, false},
      {"Installed: TRUE\n", 0, false},
      {"Running: true\n", 0, false},
      {"Installed: truex\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(is_service_installed(RunOutput{c.out, "", c.code}), c.want);
  }
}

}  // namespace
}  // namespace corvane::desktop
