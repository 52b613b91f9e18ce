/*
 * Pins the edges of the compaction decision and of the token limit behind it, including values
 * that would wrap or have no whole-number form.
 */
#include "config/settings/context_config.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvane::config {
namespace {

TEST(ConfigContext, CompactionDue) {
  const ContextConfig defaults;
  ContextConfig keep2 = defaults;
  keep2.keep_recent = 2;
  ContextConfig keep0 = defaults;
  keep0.keep_recent = 0;
  ContextConfig off = defaults;
  off.enabled = false;
  ContextConfig huge_keep = defaults;
  // This is 2^63 - 1. Tripled with wrap-around it would give 2^63 - 3, and the last case's 2^63
  // messages would wrongly count as due; the saturated bound keeps them below it.
  huge_keep.keep_recent = UINT64_MAX / 2;  // 3 × keep_recent must not wrap

  struct Case {
    const char* name;
    // A reference, so the configurations above must outlive the table.
    const ContextConfig& context;
    std::optional<std::uint64_t> tokens;
    std::uint64_t messages;
    bool due;
  };
  const Case cases[] = {
      {"at the limit", defaults, 160000, 6, false},
      {"above the limit", defaults, 160001, 6, true},
      {"few messages, many tokens", defaults, 10'000'000, 5, false},
      {"disabled", off, 10'000'000, 100, false},
      {"no count: 3 x 5", defaults, std::nullopt, 15, false},
      {"no count: 3 x 5 passed", defaults, std::nullopt, 16, true},
      {"no count: floor of 10", keep2, std::nullopt, 10, false},
      {"no count: floor of 10 passed", keep2, std::nullopt, 11, true},
      {"no count: keep none", keep0, std::nullopt, 11, true},
      {"no count: saturated bound", huge_keep, std::nullopt, UINT64_MAX / 2 + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window of 200000 at the default 0.8 gives a limit of 160000, which itself is not yet
    // due.
    EXPECT_EQ(compaction_due(c.context, 200000, c.tokens, c.messages), c.due);
  }
}

TEST(ConfigContext, TokenLimitNeverOverflows) {
  EXPECT_EQ(compaction_token_limit(200000, 0.8), 160000u);
  EXPECT_EQ(compaction_token_limit(1000, 0.0015), 1u);  // rounded down
  EXPECT_EQ(compaction_token_limit(200000, std::numeric_limits<double>::quiet_NaN()), 0u);
  EXPECT_EQ(compaction_token_limit(200000, -0.5), 0u);
  // The product is far beyond 64 bits and stops at the largest value.
  EXPECT_EQ(compaction_token_limit(UINT64_MAX, 1e10), UINT64_MAX);
}

}  // namespace
}  // namespace corvane::config
