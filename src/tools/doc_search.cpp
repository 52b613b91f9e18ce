/*
 * Answers a natural-language query from the vector database that belongs to the working directory,
 * and lays the hits out as numbered plain text for the model. The call parses its arguments,
 * bounds the number of results, awaits the store's search and formats what comes back. Bad
 * arguments and store failures come back as error results, while a search without hits is an
 * ordinary answer.
 */
#include "tools/doc_search.h"

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "llm/tool_definition.h"
#include "tools/tool_args.h"
#include "util/text.h"
#include "vector/store.h"

namespace corvane::tools {
namespace {

constexpr auto kArgs = util::json::fields("struct DocSearchArgs", util::json::field("query", &DocSearchArgs::query),
                                          util::json::optional_field("k", &DocSearchArgs::k));

// Hits keep the order the store gave them, numbered from 1. A hit reads like "[1] notes.md (chunk
// 0, score 0.873) [author=Ann]", followed by its trimmed text on the next line.
std::string format_hits(const std::string& query, const std::vector<vector::Hit>& hits) {
  if (hits.empty()) return "No indexed chunks matched the query: " + query;
  std::string out = fmt::format("Top {} result(s) for: {}\n", hits.size(), query);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const vector::Hit& hit = hits[i];
    out += fmt::format("\n[{}] {} (chunk {}, score {:.3f}){}\n{}\n", i + 1, hit.source, hit.chunk_index, hit.score,
                       format_metadata(hit.metadata), util::trim_whitespace(hit.text));
  }
  return out;
}

}  // namespace

// A missing k gives 5, 0 is raised to 1, 7 stays 7 and 200 is cut to 50. Clamping happens in 64
// bits before the cast, so a huge value can't wrap to a small one.
std::size_t effective_k(std::optional<std::uint64_t> k) {
  if (!k) return 5;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*k, 1, 50));
}

// The result brings its own leading space, so format_hits can append it directly and a hit without
// metadata leaves no gap. {"year": 1999, "author": "Ann"} becomes " [author=Ann, year=1999]".
std::string format_metadata(const vector::MetadataMap& metadata) {
  if (metadata.empty()) return {};
  std::vector<std::string> entries;
  for (const auto& [key, value] : metadata) {
    // Strings go in without quotes; other values become compact JSON. The replace handler
    // substitutes invalid UTF-8, where the default one would throw.
    entries.push_back(key + "=" +
                      (value.is_string()
                           ? value.get<std::string>()
                           : value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
  }
  // Sorting the finished entries makes the text independent of the map's own order.
  std::sort(entries.begin(), entries.end());
  std::string joined;
  for (const std::string& e : entries) joined += (joined.empty() ? "" : ", ") + e;
  return " [" + joined + "]";
}

llm::ToolDefinition DocSearchTool::definition() const {
  return {
      name(),
      "Semantic search over documents previously indexed with doc_index. Embeds the query and returns the most "
      "relevant text chunks, each with its source file and similarity score.",
      llm::Json{
          {"properties",
           {{"k",
             {{"default", 5},
              {"description", "Maximum number of chunks to return (default: 5)."},
              {"type", "integer"}}},
            {"query", {{"description", "The natural-language query to search for."}, {"type", "string"}}}}},
          {"required", {"query"}},
          {"type", "object"},
      },
  };
}

runtime::Awaitable<ToolResult> DocSearchTool::call(std::string arguments) {
  auto args = read_args(arguments, kArgs);
  if (!args) co_return std::unexpected(std::move(args).error());
  // Looked up on each call from the tool's directory; the model can't choose the database.
  const vector::DbPath db = store_->db_path_for(cwd_);
  auto hits = co_await store_->search(db, args->query, effective_k(args->k));
  if (!hits) co_return tool_error(hits.error().to_string());
  co_return format_hits(args->query, *hits);
}

}  // namespace corvane::tools
