/*
 * Runs a prompt as a loop of model requests and tool rounds. One message vector moves into each
 * request and back out, and grows by an assistant message and a user message of results per
 * completed round. Tool calls are awaited one after another through run_tool_call, where the hook
 * can skip a call or answer for an unknown tool. A failed model request returns just the
 * completion error; the other ways out hand the vector back.
 */
#include "llm/agent.h"

#include <boost/asio/awaitable.hpp>

#include <span>
#include <utility>

#include "llm/tool_definition.h"
#include "log/log.h"

namespace corvane::llm {

namespace {

constexpr std::string_view kTarget = "corvane::llm::agent";

std::vector<const ToolCall*> tool_calls_of(const std::vector<AssistantContent>& choice) {
  std::vector<const ToolCall*> out;
  for (const auto& part : choice) {
    if (const auto* call = std::get_if<ToolCall>(&part)) out.push_back(call);
  }
  return out;
}

PromptHook& no_hook() {
  static PromptHook hook;  // stateless: every callback lets the prompt go on
  return hook;
}

}  // namespace

// tools_ is declared before definitions_ in the class, so it is already built when its definitions
// are asked for. Swapping the two members would read a set that does not exist yet.
Agent::Agent(std::shared_ptr<CompletionModel> model, AgentSettings settings, ToolSet tools,
             std::shared_ptr<PromptHook> hook)
    : model_(std::move(model)), settings_(std::move(settings)), tools_(std::move(tools)),
      definitions_(tools_.definitions()), hook_(std::move(hook)) {}

boost::asio::awaitable<std::expected<PromptResponse, PromptError>> Agent::prompt(Message prompt,
                                                                                 std::vector<Message> history) const {
  PromptHook& hook = hook_ ? *hook_ : no_hook();
  std::vector<Message> messages = std::move(history);
  messages.push_back(std::move(prompt));
  Usage usage;
  std::uint64_t rounds = 0;

  for (;;) {
    // The history goes into the request and comes back after it: a long
    // conversation is not copied for every round.
    CompletionRequest request{settings_.preamble,   std::move(messages),   definitions_,
                              settings_.max_tokens, settings_.temperature, settings_.additional_params};

    // The prompt was pushed before the loop, so the vector is never empty and the subtraction
    // cannot wrap. A history of 2 gives 3 messages and a span of 2. The span points into the
    // request, so its messages must not change while the hook runs.
    const std::span<const Message> before(request.messages.data(), request.messages.size() - 1);
    HookFlow flow = co_await hook.on_completion_call(request.messages.back(), before);
    if (flow.cancelled()) co_return std::unexpected(PromptError::cancelled(flow.reason(), std::move(request.messages)));

    auto response = co_await model_->complete(request);
    // Taken back before the error check, because the next hook reads messages.back(). The response
    // is not appended yet, so a cancel after it returns a history without it.
    messages = std::move(request.messages);
    if (!response) {
      log::debug(kTarget, "model request failed: {}", response.error().to_string());
      co_return std::unexpected(PromptError::from_completion(std::move(response).error()));
    }
    usage += response->usage;

    flow = co_await hook.on_completion_response(messages.back(), *response);
    if (flow.cancelled()) co_return std::unexpected(PromptError::cancelled(flow.reason(), std::move(messages)));

    const std::vector<const ToolCall*> calls = tool_calls_of(response->choice);
    if (calls.empty()) {
      std::string text = reply_text(response->choice);
      messages.push_back(Message::assistant(std::move(response->choice), std::move(response->id)));
      co_return PromptResponse{std::move(text), std::move(messages), usage};
    }
    // With max_turns 2, the third response that holds calls ends the prompt; with 0 the first one
    // does. Its calls stay in the history unanswered.
    if (rounds >= settings_.max_turns) {
      messages.push_back(Message::assistant(std::move(response->choice), std::move(response->id)));
      co_return std::unexpected(PromptError::turn_limit(settings_.max_turns, std::move(messages)));
    }
    ++rounds;

    std::vector<UserContent> results;
    results.reserve(calls.size());
    for (const ToolCall* call : calls) {
      auto result = co_await run_tool_call(hook, *call);
      if (!result) {
        // Copied first, since `call` points into the choice that the next line moves away. Results
        // already gathered in this round are dropped.
        std::string name = call->name;
        messages.push_back(Message::assistant(std::move(response->choice), std::move(response->id)));
        co_return std::unexpected(PromptError::unknown_tool(std::move(name), std::move(messages)));
      }
      results.emplace_back(std::move(*result));
    }
    // The calls point into the response's choice: move it only now.
    messages.push_back(Message::assistant(std::move(response->choice), std::move(response->id)));
    messages.push_back(Message::user(std::move(results)));
  }
}

boost::asio::awaitable<std::optional<ToolResult>> Agent::run_tool_call(PromptHook& hook, const ToolCall& call) const {
  std::shared_ptr<Tool> tool = tools_.find(call.name);
  if (!tool) {
    const std::vector<std::string> names = tools_.sorted_names();
    log::debug(kTarget, "model called unknown tool `{}`", call.name);
    auto answer = co_await hook.on_unknown_tool(call.name, names);
    if (!answer) co_return std::nullopt;
    co_return ToolResult{call.id, tool_result_content_from_output(*answer)};
  }

  const std::string arguments = call.arguments_or_empty_object();
  const std::optional<std::string> call_id = call.model_id();
  const ToolCallAction action = co_await hook.on_tool_call(call.name, call_id, arguments);
  // A skipped call still yields a result under its id, but neither the tool nor on_tool_result
  // runs.
  if (action.skipped()) co_return ToolResult{call.id, {Text{action.reason()}}};

  auto outcome = co_await tool->call(arguments);
  // A failing tool does not end the prompt: its error text becomes the result the model sees.
  std::string text = outcome ? std::move(*outcome) : outcome.error().to_string();
  co_await hook.on_tool_result(call.name, call_id, arguments, text);
  co_return ToolResult{call.id, tool_result_content_from_output(text)};
}

}  // namespace corvane::llm
