// The prompt hook: what an agent calls at the five points of a multi-turn
// prompt, in this order per round:
//   1. on_completion_call     before each model request (may end the prompt);
//   2. on_completion_response after each successful response (may end it);
//   then, for each tool call of that response, one after another:
//   3. on_unknown_tool        a call names a tool the agent does not have;
//   4. on_tool_call           before the tool runs: continue or skip it;
//   5. on_tool_result         after a tool that ran, with its result text.
// The base class is the hook of an agent without one: it lets everything
// through and answers unknown tools with unknown_tool_answer().
//
// Threads: the agent calls the hook from the prompt's task only, one call at
// a time; a hook shared by several agents must allow calls from several
// prompts at once.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "llm/completion.h"
#include "llm/message.h"
#include "runtime/awaitable.h"

namespace corvane::llm {

// Whether the prompt goes on; a cancelled flow ends it with the reason.
class HookFlow {
 public:
  [[nodiscard]] static HookFlow proceed() { return HookFlow(); }
  [[nodiscard]] static HookFlow cancel(std::string reason) { return HookFlow(std::move(reason)); }

  [[nodiscard]] bool cancelled() const { return reason_.has_value(); }
  [[nodiscard]] const std::string& reason() const { return *reason_; }  // REQUIRES: cancelled()

 private:
  HookFlow() = default;
  explicit HookFlow(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> reason_;
};

// The answer before a tool call: run it, or skip it and give the model
// `reason` as its result.
class ToolCallAction {
 public:
  [[nodiscard]] static ToolCallAction run() { return ToolCallAction(); }
  [[nodiscard]] static ToolCallAction skip(std::string reason) { return ToolCallAction(std::move(reason)); }

  [[nodiscard]] bool skipped() const { return reason_.has_value(); }
  [[nodiscard]] const std::string& reason() const { return *reason_; }  // REQUIRES: skipped()

 private:
  ToolCallAction() = default;
  explicit ToolCallAction(std::string reason) : reason_(std::move(reason)) {}
  std::optional<std::string> reason_;
};

// "Error: unknown tool `{name}`. Available tools: {a, b}. Pick one of those
// and retry." with "(no tools available)" for an empty list.
[[nodiscard]] std::string unknown_tool_answer(std::string_view name, std::span<const std::string> available);

class PromptHook {
 public:
  virtual ~PromptHook() = default;

  // `prompt` is the message about to be sent last, `history` what comes
  // before it in the request.
  virtual runtime::Awaitable<HookFlow> on_completion_call(const Message& prompt, std::span<const Message> history);
  virtual runtime::Awaitable<HookFlow> on_completion_response(const Message& prompt,
                                                              const CompletionResponse& response);
  // `available` holds the agent's tool names in ascending byte order. An
  // answer becomes the call's result and the prompt goes on; no answer ends
  // the prompt with PromptError::UnknownTool.
  virtual runtime::Awaitable<std::optional<std::string>> on_unknown_tool(std::string_view name,
                                                                         std::span<const std::string> available);
  // `call_id` is the provider's identifier of the call (none when it gave
  // none); `arguments` the model's argument text as it came, "{}" when
  // blank.
  virtual runtime::Awaitable<ToolCallAction> on_tool_call(std::string_view tool_name,
                                                          const std::optional<std::string>& call_id,
                                                          std::string_view arguments);
  virtual runtime::Awaitable<void> on_tool_result(std::string_view tool_name, const std::optional<std::string>& call_id,
                                                  std::string_view arguments, std::string_view result);
};

}  // namespace corvane::llm
