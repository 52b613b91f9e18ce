// fetch_url: one HTTP GET (or, when the profile allows it, POST) of an
// http or https URL, answered with the status, the content type and the
// body as text. The body is read up to a cap and the request is
// time-limited; binary bodies are described, not shown. Calls may run
// from any task; they run on the caller's executor.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "llm/tool.h"
#include "net/http_client.h"
#include "tools/tool_result.h"
#include "tools/web_fetch.h"

namespace corvane::tools {

struct FetchUrlArgs {
  std::string url;
  std::optional<std::string> method = {};        // "GET" (default) or "POST"
  std::optional<std::string> body = {};          // POST only
  std::optional<std::string> content_type = {};  // of the body; default application/json
};

// A body is read, and shown, up to max_body_bytes.
inline constexpr WebLimits kFetchUrlLimits{std::chrono::seconds(60), 100u << 10};

class FetchUrlTool final : public llm::Tool {
 public:
  // `client`: the shared HTTP client (its connect and read time-outs
  // apply); `allow_post`: the profile's fetch_url.allow_post.
  FetchUrlTool(net::HttpClient client, bool allow_post, WebLimits limits = kFetchUrlLimits)
      : client_(std::move(client)), allow_post_(allow_post), limits_(limits) {}

  [[nodiscard]] std::string name() const override { return "fetch_url"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  runtime::Awaitable<ToolResult> call(std::string arguments) override;

  // The call's work: "HTTP 200\nContent-Type: text/plain\n\n{body}", with
  // a "URL: " line after the status when redirects led elsewhere.
  runtime::Awaitable<ToolResult> run(FetchUrlArgs args) const;

 private:
  net::HttpClient client_;
  bool allow_post_;
  WebLimits limits_;
};

}  // namespace corvane::tools
