// think: a place where the model writes down its reasoning as a tool call.
// The call hands the thought back and logs only its length: a thought may
// quote secrets from files or commands, and the log outlives the session.
// Any task may call it.
#pragma once

#include <string>

#include "llm/tool.h"
#include "tools/tool_result.h"

namespace corvane::tools {

struct ThinkArgs {
  std::string thought;
};

class ThinkTool final : public llm::Tool {
 public:
  [[nodiscard]] std::string name() const override { return "think"; }
  [[nodiscard]] llm::ToolDefinition definition() const override;
  // "Thinking: " and the thought, unchanged.
  runtime::Awaitable<ToolResult> call(std::string arguments) override;
};

}  // namespace corvane::tools
