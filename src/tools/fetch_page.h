// fetch_page: a web page as Markdown — its readable main text with links
// kept (html_markdown.h). Plain-text bodies come back as they are; other
// media types are refused with what to use instead. The download is capped
// and time-limited; the HTML is parsed on the blocking pool. Calls may run
// from any task.
#pragma once

#include <cstddef>
#include <string>

#include "llm/tool.h"
#include "net/http_client.h"
#include "tools/tool_result.h"
#include "tools/web_fetch.h"

namespace corvane::tools {

struct FetchPageArgs {
  std::string url;
};

// The page is downloaded up to max_body_bytes; its text is shown up to
// kPageMaxTextBytes.
inline constexpr WebLimits kFetchPageLimits{std::chrono::seconds(60), 5u << 20};
inline constexpr std::size_t kPageMaxTextBytes = 100u << 10;

class FetchPageTool final : public llm::Tool {
 public:
  explicit FetchPageTool(net::HttpClient client, WebLimits limits = kFetchPageLimits)
      : client_(std::move(client)), limits_(limits) {}

  [[nodiscard]] std::string name() const override { return "fetch_page"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work: "# {title}\nURL: {url}\n\n{markdown}".
  runtime::Awaitable<ToolResult> run(FetchPageArgs args) const;

 private:
  net::HttpClient client_;
  WebLimits limits_;
};

}  // namespace corvane::tools
