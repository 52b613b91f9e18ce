// SearchConfig: "general.search", the SearXNG instance behind the
// web_search tool; without the section the agent has no web search. Value
// and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/yaml/reader.h"

namespace corvane::config {

struct SearchConfig {
  std::string base_url;                     // required
  std::uint64_t timeout_seconds = 30;       // each whole request; 0 is taken as written
  std::uint32_t max_results = 10;           // when the model asks for no number
  std::optional<std::string> bearer_token;  // sent as "Authorization: Bearer ..."; never logged

  friend bool operator==(const SearchConfig&, const SearchConfig&) = default;
};

// The most results one search keeps, whatever is configured or asked.
inline constexpr std::uint32_t kMaxSearchResults = 20;

// "struct SearchConfig"; "base_url" is required, so an empty map fails with
// "missing field `base_url`". General reads the section as optional.
[[nodiscard]] Status read_value(const Place& place, SearchConfig& out);

// base_url without its trailing "/" characters, followed by "/search".
[[nodiscard]] std::string search_endpoint(const SearchConfig& search);

// How many results a search keeps: the model's number, else max_results,
// at most kMaxSearchResults.
[[nodiscard]] std::uint32_t result_limit(const SearchConfig& search, std::optional<std::uint32_t> requested);

}  // namespace corvane::config
