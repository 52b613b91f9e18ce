// An agent: a completion model with a system prompt, request settings, a set
// of tools, an optional prompt hook and a turn limit. prompt() runs one
// multi-turn prompt:
//
//   1. the request is built: system prompt, tool definitions, the history and
//      the messages of this prompt so far (the new message first);
//   2. hook: on_completion_call — may end the prompt as Cancelled;
//   3. the model is asked; a failure ends the prompt as Completion;
//   4. hook: on_completion_response — may end it as Cancelled;
//   5. a response without tool calls ends the prompt with its text;
//   6. a response with tool calls after `max_turns` rounds of them ends it as
//      MaxTurns; otherwise its calls run one after another, in the model's
//      order (unknown tools answered by on_unknown_tool, each other call
//      passing on_tool_call, the tool, on_tool_result), their results form
//      one user message in the same order, and the loop goes back to 1.
//
// A prompt that is abandoned (its awaiting task cancelled) stops at its
// current wait; nothing is left running.
//
// Threads: an Agent is immutable once built and may run prompts from several
// tasks at once, as far as its model, tools and hook allow.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llm/completion.h"
#include "llm/message.h"
#include "llm/prompt_error.h"
#include "llm/prompt_hook.h"
#include "llm/tool.h"
#include "runtime/awaitable.h"
#include "util/json/shared_tree.h"

namespace corvane::llm {

struct AgentSettings {
  std::string preamble;
  std::optional<std::uint64_t> max_tokens;
  std::optional<double> temperature;
  util::json::SharedTree<Json> additional_params;
  std::uint64_t max_turns = 0;  // rounds of tool calls one prompt may take
};

struct PromptResponse {
  std::string text;               // the final reply's text parts joined by line feeds
  std::vector<Message> messages;  // the history, the prompt and everything the prompt added
  Usage usage;                    // summed over the prompt's requests
};

class Agent {
 public:
  // `hook` may be null: an agent without a hook.
  Agent(std::shared_ptr<CompletionModel> model, AgentSettings settings, ToolSet tools,
        std::shared_ptr<PromptHook> hook = nullptr);

  runtime::Awaitable<std::expected<PromptResponse, PromptError>> prompt(Message prompt,
                                                                        std::vector<Message> history) const;

  // The model, which writes ahead what it keeps of history messages
  // (CompletionModel::write_history). Any thread.
  [[nodiscard]] CompletionModel& model() const { return *model_; }

  [[nodiscard]] const AgentSettings& settings() const { return settings_; }
  [[nodiscard]] const ToolSet& tools() const { return tools_; }
  [[nodiscard]] const std::shared_ptr<PromptHook>& hook() const { return hook_; }

 private:
  // The call's result; nothing when it named an unknown tool and the hook
  // gave no answer.
  runtime::Awaitable<std::optional<ToolResult>> run_tool_call(PromptHook& hook, const ToolCall& call) const;

  std::shared_ptr<CompletionModel> model_;
  AgentSettings settings_;
  ToolSet tools_;
  // Asked of the tools once: a tool's definition is fixed when it is built
  // for an agent, and building the schemas is most of a request's own cost.
  ToolDefinitions definitions_;
  std::shared_ptr<PromptHook> hook_;
};

}  // namespace corvane::llm
