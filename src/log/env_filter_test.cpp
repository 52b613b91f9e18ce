/*
 * Checks the filter by parsing directive lists and comparing its answers with expected ones. The
 * first test runs a table through a single loop, parsing each list afresh so that no row affects
 * another; the second checks the overall maximum level.
 */
#include "log/env_filter.h"

#include <gtest/gtest.h>

namespace corvane::log {
namespace {

TEST(LogEnvFilter, Directives) {
  struct Case {
    std::string_view spec;
    std::string_view target;
    // The level of the line being asked about, not one taken from the directives.
    Level level;
    bool want;
  };
  // In the row for "corvane::web", the longer target "corvane::boot" is no prefix, so
  // corvane=error decides, and Warn is more verbose than Error: refused.
  const Case cases[] = {
      {"", "corvane::boot", Level::Error, false},
      {"error", "corvane::boot", Level::Error, true},
      {"error", "corvane::boot", Level::Warn, false},
      {"error,corvane=warn", "corvane::boot", Level::Warn, true},
      {"error,corvane=warn", "corvane::boot", Level::Info, false},
      {"error,corvane=warn", "hyper::client", Level::Warn, false},
      {"error,corvane=warn", "hyper::client", Level::Error, true},
      // The longest matching target decides, whatever the order.
      {"corvane::boot=trace,corvane=error", "corvane::boot", Level::Trace, true},
      {"corvane::boot=trace,corvane=error", "corvane::web", Level::Warn, false},
      {"corvane=off", "corvane::boot", Level::Error, false},
      {"WARN", "x", Level::Warn, true},
      // A later directive for the same target wins.
      {"corvane=error,corvane=debug", "corvane::x", Level::Debug, true},
      // A bare target turns on every level below it.
      {"corvane", "corvane::x", Level::Trace, true},
      {"corvane", "other", Level::Error, false},
      // Directives that do not parse are skipped.
      {"corvane=loud,info", "corvane::x", Level::Info, true},
      {"corvane=loud,info", "corvane::x", Level::Debug, false},
      {"=debug, ,info", "x", Level::Info, true},
      {" corvane = debug ", "corvane::x", Level::Debug, true},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace is what tells which row failed.
    SCOPED_TRACE(testing::Message() << c.spec << " / " << c.target << " / " << level_name(c.level));
    EXPECT_EQ(EnvFilter::parse(c.spec).enabled(c.target, c.level), c.want);
  }
}

TEST(LogEnvFilter, MaxLevel) {
  // With no directives the default stays Off, which is then also the maximum.
  EXPECT_EQ(EnvFilter::parse("").max_level(), Level::Off);
  EXPECT_EQ(EnvFilter::parse("error,corvane=warn").max_level(), Level::Warn);
  // The bare level comes last here but does not lower the result: the greater of Debug and Info is
  // Debug.
  EXPECT_EQ(EnvFilter::parse("corvane::boot=debug,info").max_level(), Level::Debug);
}

}  // namespace
}  // namespace corvane::log
