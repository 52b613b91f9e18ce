#include "llm/prompt_error.h"

#include <fmt/format.h>

#include <utility>

namespace corvane::llm {

PromptError PromptError::from_completion(CompletionError error) {
  PromptError e;
  e.kind = Kind::Completion;
  e.completion = std::move(error);
  return e;
}

PromptError PromptError::turn_limit(std::uint64_t max_turns, std::vector<Message> history) {
  PromptError e;
  e.kind = Kind::MaxTurns;
  e.max_turns = max_turns;
  e.history = std::move(history);
  return e;
}

PromptError PromptError::cancelled(std::string reason, std::vector<Message> history) {
  PromptError e;
  e.kind = Kind::Cancelled;
  e.reason = std::move(reason);
  e.history = std::move(history);
  return e;
}

PromptError PromptError::unknown_tool(std::string name, std::vector<Message> history) {
  PromptError e;
  e.kind = Kind::UnknownTool;
  e.tool_name = std::move(name);
  e.history = std::move(history);
  return e;
}

std::string PromptError::to_string() const {
  switch (kind) {
    case Kind::Completion:
      return completion ? completion->to_string() : std::string("model request failed");
    case Kind::MaxTurns:
      return fmt::format("reached the turn limit ({})", max_turns);
    case Kind::Cancelled:
      return fmt::format("prompt cancelled: {}", reason);
    case Kind::UnknownTool:
      return fmt::format("the model called an unknown tool `{}`", tool_name);
  }
  return {};
}

}  // namespace corvane::llm
