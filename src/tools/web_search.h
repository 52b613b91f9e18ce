// web_search: searches the web through the configured SearXNG instance's
// JSON interface ({base_url}/search?q=…&format=json) and lists the results
// as numbered title, address and snippet lines. The request is limited to
// the configured time and its answer to a few MiB. Calls may run from any
// task; they run on the caller's executor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "config/settings/search_config.h"
#include "llm/tool.h"
#include "net/http_client.h"
#include "tools/tool_result.h"

namespace corvane::tools {

struct SearchArgs {
  std::string query;
  std::optional<std::uint32_t> num_results = {};
};

inline constexpr std::size_t kSearchMaxAnswerBytes = 4u << 20;
// A snippet is cut to this many bytes.
inline constexpr std::size_t kSearchMaxSnippetBytes = 400;

class SearchTool final : public llm::Tool {
 public:
  SearchTool(net::HttpClient client, config::SearchConfig settings)
      : client_(std::move(client)), settings_(std::move(settings)) {}

  [[nodiscard]] std::string name() const override { return "web_search"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work: "1. {title}\n   {url}\n   {snippet}" per result,
  // after "Answer: {text}" lines when the instance gave direct answers.
  runtime::Awaitable<ToolResult> run(SearchArgs args) const;

 private:
  net::HttpClient client_;
  config::SearchConfig settings_;
};

}  // namespace corvane::tools
