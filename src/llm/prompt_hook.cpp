/*
 * Supplies the hook behaviour an agent gets when nothing is overridden: each coroutine finishes
 * without waiting on anything, the prompt and its tool calls go on, and only an unknown tool name
 * produces text, built by unknown_tool_answer().
 */
#include "llm/prompt_hook.h"

#include <boost/asio/awaitable.hpp>

#include <fmt/format.h>

namespace corvane::llm {

std::string unknown_tool_answer(std::string_view name, std::span<const std::string> available) {
  // Names are joined in the order given, with no sorting here; an empty span would otherwise leave
  // a gap after "Available tools:".
  const std::string list =
      available.empty() ? std::string("(no tools available)") : fmt::format("{}", fmt::join(available, ", "));
  return fmt::format("Error: unknown tool `{}`. Available tools: {}. Pick one of those and retry.", name, list);
}

boost::asio::awaitable<HookFlow> PromptHook::on_completion_call(const Message&, std::span<const Message>) {
  co_return HookFlow::proceed();
}

boost::asio::awaitable<HookFlow> PromptHook::on_completion_response(const Message&, const CompletionResponse&) {
  co_return HookFlow::proceed();
}

boost::asio::awaitable<std::optional<std::string>> PromptHook::on_unknown_tool(std::string_view name,
                                                                               std::span<const std::string> available) {
  // Always holds a value, so by default a wrong tool name goes back to the model as a result and
  // does not end the prompt.
  co_return unknown_tool_answer(name, available);
}

boost::asio::awaitable<ToolCallAction> PromptHook::on_tool_call(std::string_view, const std::optional<std::string>&,
                                                                std::string_view) {
  co_return ToolCallAction::run();
}

boost::asio::awaitable<void> PromptHook::on_tool_result(std::string_view, const std::optional<std::string>&,
                                                        std::string_view, std::string_view) {
  co_return;
}

}  // namespace corvane::llm
