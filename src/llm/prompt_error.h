// How a multi-turn prompt can end without a final reply. Plain value; any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "llm/completion.h"
#include "llm/message.h"

namespace corvane::llm {

// A model request failed (a CompletionError), or one of these cases. Their
// `history` is the conversation so far: the prompt's history first, then the
// prompt and every message the prompt added.
struct PromptError {
  // The model still called tools after `max_turns` rounds of them.
  struct MaxTurns {
    std::uint64_t max_turns = 0;
    std::vector<Message> history;
    bool operator==(const MaxTurns&) const = default;
  };
  // The hook ended the prompt with `reason`.
  struct Cancelled {
    std::string reason;
    std::vector<Message> history;
    bool operator==(const Cancelled&) const = default;
  };
  // The model called `tool_name`, which the agent lacks, and the hook gave
  // no answer.
  struct UnknownTool {
    std::string tool_name;
    std::vector<Message> history;
    bool operator==(const UnknownTool&) const = default;
  };
  using Cause = std::variant<CompletionError, MaxTurns, Cancelled, UnknownTool>;

  Cause cause;

  [[nodiscard]] static PromptError from_completion(CompletionError error);
  [[nodiscard]] static PromptError turn_limit(std::uint64_t max_turns, std::vector<Message> history);
  [[nodiscard]] static PromptError cancelled(std::string reason, std::vector<Message> history);
  [[nodiscard]] static PromptError unknown_tool(std::string name, std::vector<Message> history);

  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const PromptError&, const PromptError&) = default;
};

}  // namespace corvane::llm
