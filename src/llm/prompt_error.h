// How a multi-turn prompt can end without a final reply. Plain value; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "llm/completion.h"
#include "llm/message.h"

namespace corvane::llm {

struct PromptError {
  enum class Kind {
    Completion,   // a model request failed: `completion`
    MaxTurns,     // the model still called tools after `max_turns` rounds of them
    Cancelled,    // the hook ended the prompt with `reason`
    UnknownTool,  // the model called `tool_name`, which the agent lacks, and the hook gave no answer
  };

  Kind kind = Kind::Completion;
  std::optional<CompletionError> completion;  // Completion
  // MaxTurns, Cancelled, UnknownTool: the conversation so far, the prompt's
  // history first, then the prompt and every message the prompt added.
  std::vector<Message> history;
  std::string reason;          // Cancelled
  std::uint64_t max_turns = 0;  // MaxTurns
  std::string tool_name;       // UnknownTool

  [[nodiscard]] static PromptError from_completion(CompletionError error);
  [[nodiscard]] static PromptError turn_limit(std::uint64_t max_turns, std::vector<Message> history);
  [[nodiscard]] static PromptError cancelled(std::string reason, std::vector<Message> history);
  [[nodiscard]] static PromptError unknown_tool(std::string name, std::vector<Message> history);

  [[nodiscard]] std::string to_string() const;
};

}  // namespace corvane::llm
