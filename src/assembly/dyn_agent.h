// A session's agent: one of the five agent types, by the provider type of
// its model, each a model-framework agent (system prompt, completion model,
// request settings, tools, turn limit) with, except for Ollama, the
// session hook as its prompt hook. Cheap to copy: copies share the agent,
// which is immutable. Any thread; prompts may run from several tasks.
#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "config/settings/provider_kinds.h"
#include "llm/agent.h"
#include "runtime/awaitable.h"

namespace corvane::assembly {

struct DynAgent {
  enum class Kind {
    OpenRouter,       // provider type openrouter
    OpenAiResponses,  // openai, the Responses interface
    Anthropic,        // anthropic, through the refusal-aware transport
    OpenAiChat,       // llamacpp, chat completions
    Ollama,           // ollama, without a prompt hook
  };

  Kind kind = Kind::OpenAiChat;
  std::shared_ptr<const llm::Agent> agent;

  // The agent type of a provider type.
  [[nodiscard]] static Kind kind_of(config::ProviderType type);

  // One multi-turn prompt: `prompt` after the whole `history`.
  runtime::Awaitable<std::expected<llm::PromptResponse, llm::PromptError>> prompt_with_history(
      llm::Message prompt, std::vector<llm::Message> history) const;
};

}  // namespace corvane::assembly
