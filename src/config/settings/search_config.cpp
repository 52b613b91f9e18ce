/*
 * Reads the search section and derives the request URL and the number of results to keep from it.
 * Only the base URL is mandatory.
 */
#include "config/settings/search_config.h"

#include <algorithm>

#include "config/settings/provider_kinds.h"

namespace corvane::config {

Status read_value(const Place& place, SearchConfig& out) {
  return Record(place, "struct SearchConfig")
      .required("base_url", out.base_url)
      .defaulted("timeout_seconds", out.timeout_seconds)
      .defaulted("max_results", out.max_results)
      .defaulted("bearer_token", out.bearer_token)
      .read();
}

std::string search_endpoint(const SearchConfig& search) { return normalize_base_url(search.base_url) + "/search"; }

// The cap applies to both sources. A requested 0 is a request, so it gives 0 and does not fall
// back to max_results.
std::uint32_t result_limit(const SearchConfig& search, std::optional<std::uint32_t> requested) {
  return std::min(requested.value_or(search.max_results), kMaxSearchResults);
}

}  // namespace corvane::config
