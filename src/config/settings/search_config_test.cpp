/*
 * Checks how the search URL is joined and how the configured, requested and maximum counts
 * combine.
 */
#include "config/settings/search_config.h"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

// The default of 10 matches the struct's own, so rows that omit it test the unconfigured case.
SearchConfig search(std::string base_url, std::uint32_t max_results = 10) {
  SearchConfig out;
  out.base_url = std::move(base_url);
  out.max_results = max_results;
  return out;
}

TEST(ConfigSearch, EndpointAndResultLimit) {
  EXPECT_EQ(search_endpoint(search("http://searx.local//")), "http://searx.local/search");
  EXPECT_EQ(search_endpoint(search("http://searx.local/base")), "http://searx.local/base/search");

  EXPECT_EQ(result_limit(search("x", 50), std::nullopt), 20u);
  EXPECT_EQ(result_limit(search("x"), std::nullopt), 10u);
  EXPECT_EQ(result_limit(search("x"), 30u), 20u);
  EXPECT_EQ(result_limit(search("x"), 3u), 3u);
  // A configured 0 is kept, not taken as unset.
  EXPECT_EQ(result_limit(search("x", 0), std::nullopt), 0u);
}

}  // namespace
}  // namespace corvane::config
