/*
 * Builds PromptError values and renders them as text. The factories move their arguments into one
 * alternative of `cause`, and to_string() visits it and lets overload resolution pick the matching
 * text_of.
 */
#include "llm/prompt_error.h"

#include <utility>

#include <fmt/format.h>

namespace corvane::llm {

PromptError PromptError::from_completion(CompletionError error) { return {std::move(error)}; }

PromptError PromptError::turn_limit(std::uint64_t max_turns, std::vector<Message> history) {
  return {MaxTurns{max_turns, std::move(history)}};
}

PromptError PromptError::cancelled(std::string reason, std::vector<Message> history) {
  return {Cancelled{std::move(reason), std::move(history)}};
}

PromptError PromptError::unknown_tool(std::string name, std::vector<Message> history) {
  return {UnknownTool{std::move(name), std::move(history)}};
}

namespace {

std::string text_of(const CompletionError& e) { return e.to_string(); }
std::string text_of(const PromptError::MaxTurns& e) { return fmt::format("reached the turn limit ({})", e.max_turns); }
std::string text_of(const PromptError::Cancelled& e) { return fmt::format("prompt cancelled: {}", e.reason); }
std::string text_of(const PromptError::UnknownTool& e) {
  return fmt::format("the model called an unknown tool `{}`", e.tool_name);
}

}  // namespace

// The visitor is generic, so an alternative of `cause` that no text_of accepts stops this from
// compiling. The message history kept with an error is not part of the text.
std::string PromptError::to_string() const {
  return std::visit([](const auto& c) { return text_of(c); }, cause);
}

}  // namespace corvane::llm
