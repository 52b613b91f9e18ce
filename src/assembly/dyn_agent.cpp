/*
 * Maps provider types to agent kinds and forwards prompts to the shared agent; prompting itself
 * does not depend on `kind`.
 */
#include "assembly/dyn_agent.h"

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace corvane::assembly {

DynAgent::Kind DynAgent::kind_of(config::ProviderType type) {
  switch (type) {
    case config::ProviderType::OpenRouter: return Kind::OpenRouter;
    case config::ProviderType::OpenAi: return Kind::OpenAiResponses;
    case config::ProviderType::Anthropic: return Kind::Anthropic;
    case config::ProviderType::LlamaCpp: return Kind::OpenAiChat;
    case config::ProviderType::Ollama: return Kind::Ollama;
  }
  return Kind::OpenAiChat;
}

boost::asio::awaitable<std::expected<llm::PromptResponse, llm::PromptError>> DynAgent::prompt_with_history(
    llm::Message prompt, std::vector<llm::Message> history) const {
  // `agent` is read through `this`, so the DynAgent must outlive the await; it must also be
  // non-null.
  co_return co_await agent->prompt(std::move(prompt), std::move(history));
}

}  // namespace corvane::assembly
